// FORM ACBM: the ABIT layout is already the whole-plane layout, so the planes are one read.
#include "acbm_body.h"

#include "Common/kernel_io.h"

int32_t LoadAcbmPlanes(const ImageDescriptor* descriptor, int32_t file, uint8_t* planes,
                       int32_t planeBytes) {
  const IlbmHeaderState* state = HeaderState(descriptor);
  int64_t bytes = static_cast<int64_t>(planeBytes) * BmhdPlaneCount(state);
  if (bytes > state->BodySize || bytes > 0x7FFFFFFF) return ResultBadFile;
  int32_t count = static_cast<int32_t>(bytes);
  return ReadFully(file, planes, count) == count ? ResultSuccess : ResultReadFailed;
}
