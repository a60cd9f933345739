// The host's description of a page from the shared walk's facts, as fltInfo gives it.
#include "page_info.h"

#include "Common/ilbm_records.h"
#include "header_reader.h"

void DescribePageInfo(const PageFacts* facts, int32_t pageCount, FileInfo* info) {
  IlbmHeaderState state{};
  ImageDescriptor descriptor{};
  descriptor.State = &state;
  DescribePage(facts, &descriptor);
  descriptor.FormatCode = facts->IsCat ? FormatIlbmCat : FormatIlbm;
  descriptor.PageNumber = facts->PageNumber;
  descriptor.PageCount = pageCount;
  CopyDescriptionToInfo(&descriptor, info);
}
