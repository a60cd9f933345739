// The ilbm command's view of one page's headers, from the module's own walk.
#include "page_extras.h"

#include <algorithm>
#include <vector>

#include "filter/anim_rows.h"
#include "host/kernel.h"

namespace {

PageForm FormOf(int32_t form) {
  switch (form) {
    case FormTypePbm: return PageForm::Pbm;
    case FormTypeAcbm: return PageForm::Acbm;
    case FormTypeRgb8: return PageForm::Rgb8;
    case FormTypeRgbn: return PageForm::Rgbn;
    case FormTypeDeep: return PageForm::Deep;
    case FormTypeAnim: return PageForm::Anim;
    default: return PageForm::Ilbm;
  }
}

void TakeFacts(const PageFacts& f, PageExtras* e) {
  e->multiPage = f.IsCat != 0;
  e->animation = f.IsAnim != 0;
  e->form = FormOf(f.Form);
  e->haveBmhd = f.HaveBmhd != 0;
  if (!e->haveBmhd) return;
  const uint8_t* b = f.Bmhd;
  e->width = PageWidth(&f);
  e->height = PageHeight(&f);
  e->planes = PagePlanes(&f);
  e->masking = PageMasking(&f);
  e->compression = PageCompression(&f);
  e->transparent = BigEndian16(b + BmhdTransparentAt);
  e->xAspect = b[BmhdXAspectAt];
  e->yAspect = b[BmhdYAspectAt];
  e->pageWidth = static_cast<int16_t>(BigEndian16(b + BmhdPageWidthAt));
  e->pageHeight = static_cast<int16_t>(BigEndian16(b + BmhdPageHeightAt));
  e->haveCamg = f.HaveCamg != 0;
  e->camg = f.Camg;
  e->haveCmap = f.CmapOffset != 0;
  e->directColour = PageIsDirectColour(&f);
  for (int c = 0; c < 3; ++c) e->dcol[c] = f.DcolBits[c];
  if (f.Form == FormTypeDeep) {
    // The DGBL's compression word, not the byte the facts clip it to.
    e->compression = f.DeepCompression;
    for (int32_t i = 0; i < f.DeepElements && !f.DeepLayoutBad; ++i) {
      const char* letters = "xRGBA";
      const uint8_t type = f.DeepTypes[i];
      e->deepElements += type == DeepElementAlphaFirst ? 'A' : type <= DeepElementAlpha ? letters[type] : 'x';
    }
  }
  if (PageHasLinePalettes(&f)) e->linePalette = f.LinePalette;
  if (f.BodyOffset != 0) {
    e->bodyOffset = f.BodyOffset;
    e->bodySize = static_cast<uint32_t>(f.BodySize);
  }
}

// The DPI chunk's two numbers; the walk only notes where they are.
void ReadDpi(int32_t file, const PageFacts& f, PageExtras* e) {
  uint8_t d[4];
  if (f.DpiOffset == 0 || f.DpiSize < 4 || KernelSeek(file, f.DpiOffset, KernelSeekStart) < 0 ||
      KernelRead(file, d, 4) != 4)
    return;
  e->haveDpi = true;
  e->dpiX = BigEndian16(d);
  e->dpiY = BigEndian16(d + 2);
}

// The most bytes of an overrunning chunk searched for the header that really follows it.
constexpr int32_t OverrunSearchBytes = 64 * 1024;

// A header the walk read right behind a chunk whose size it went by: when that header is no
// chunk's, the chunk before claims more bytes than it holds. The first plausible chunk header
// (an identifier, a size that fits the file) at an even place inside the claimed bytes is
// taken as the chunk that really follows.
void FindOverrun(int32_t file, const PageFacts& f, PageExtras* e) {
  const bool previousInPage = f.PreviousAt >= f.FormAt + GroupHeaderBytes && f.PreviousAt < f.ProblemAt;
  const uint64_t claimed = uint64_t(f.PreviousSize) + (f.PreviousSize & 1u);
  if (!previousInPage || IsChunkIdentifier(f.ProblemId) || !IsChunkIdentifier(f.PreviousId) ||
      f.PreviousId == IdBmhd || f.PreviousId == IdCamg || f.PreviousId == IdCamgLower ||
      uint64_t(f.PreviousAt) + ChunkHeaderBytes + claimed != uint64_t(f.ProblemAt))
    return;
  e->overran = true;
  const int32_t dataAt = f.PreviousAt + ChunkHeaderBytes;
  const int32_t count = static_cast<int32_t>(std::min<uint64_t>(claimed, OverrunSearchBytes)) + ChunkHeaderBytes;
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  if (KernelSeek(file, dataAt, KernelSeekStart) < 0) return;
  int32_t got = 0;
  for (int32_t part; got < count && (part = KernelRead(file, bytes.data() + got, count - got)) > 0;) got += part;
  for (int32_t k = 0; k + ChunkHeaderBytes <= got && k < static_cast<int32_t>(claimed); k += 2) {
    const uint32_t id = BigEndian32(&bytes[k]);
    const uint64_t end = uint64_t(dataAt) + k + ChunkHeaderBytes + BigEndian32(&bytes[k + 4]);
    if (IsChunkIdentifier(id) && end <= uint64_t(e->fileLength)) {
      e->realNextAt = dataAt + k;
      e->realNextId = id;
      return;
    }
  }
}

bool KeepPage(void* context, const PageFacts* facts, PageReason reason) {
  auto* pages = static_cast<std::vector<PageExtras>*>(context);
  pages->emplace_back();
  pages->back().facts = *facts;
  pages->back().reason = reason;
  return true;
}

}  // namespace

bool IsChunkIdentifier(uint32_t id) {
  if ((id >> 24) == ' ') return false;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const uint32_t c = id >> shift & 0xFF;
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

bool ReadEveryPageExtras(const std::string& path, std::vector<PageExtras>* pages, PageReason* reason) {
  pages->clear();
  const int32_t file = KernelOpen(path.c_str(), KernelAccessRead, KernelPermissionRead);
  if (file < 0) return false;
  PageFacts last;
  *reason = ScanEveryPage(file, KeepPage, pages, &last);
  const int32_t length = KernelSeek(file, 0, KernelSeekEnd);
  for (PageExtras& page : *pages) {
    page.facts.PageCount = last.PageCount;
    page.fileLength = length < 0 ? 0 : length;
    TakeFacts(page.facts, &page);
    ReadDpi(file, page.facts, &page);
    if (page.reason == PageReasonNoBmhd || page.reason == PageReasonNoBody || page.reason == PageReasonChunkSizeBad)
      FindOverrun(file, page.facts, &page);
  }
  KernelClose(file);
  return true;
}

bool ReadPageExtras(const std::string& path, uint32_t page, PageExtras* extras) {
  *extras = PageExtras{};
  const int32_t file = KernelOpen(path.c_str(), KernelAccessRead, KernelPermissionRead);
  if (file < 0) return false;
  extras->reason = FindPage(file, page, &extras->facts);
  // The frames up to this one are composed to reach it: the module judges their operations.
  if (extras->reason == PageReasonFine && extras->facts.IsAnim)
    extras->reason = AnimFrameRefusal(file, &extras->facts, &extras->failedFrame);
  const int32_t length = KernelSeek(file, 0, KernelSeekEnd);
  extras->fileLength = length < 0 ? 0 : length;
  TakeFacts(extras->facts, extras);
  ReadDpi(file, extras->facts, extras);
  if (extras->reason == PageReasonNoBmhd || extras->reason == PageReasonNoBody ||
      extras->reason == PageReasonChunkSizeBad)
    FindOverrun(file, extras->facts, extras);
  KernelClose(file);
  return true;
}

const char* FormName(PageForm form) {
  switch (form) {
    case PageForm::Pbm: return "PBM";
    case PageForm::Acbm: return "ACBM";
    case PageForm::Rgb8: return "RGB8";
    case PageForm::Rgbn: return "RGBN";
    case PageForm::Deep: return "DEEP";
    case PageForm::Anim: return "ANIM";
    case PageForm::Ilbm: break;
  }
  return "ILBM";
}

const char* LinePaletteName(const PageExtras& e) {
  switch (e.linePalette) {
    case LinePalettePchg: return "PCHG";
    case LinePaletteSham: return "SHAM";
    case LinePaletteCtbl: return "CTBL";
    default: return nullptr;
  }
}

bool IsHam(const PageExtras& e) { return PageIsHam(&e.facts); }

bool IsHalfBrite(const PageExtras& e) { return PageIsExtraHalfBrite(&e.facts) && !IsHam(e) && e.planes == 6; }

bool IsInterlaced(const PageExtras& e) { return e.haveCamg && (e.camg & CamgLace) != 0; }
