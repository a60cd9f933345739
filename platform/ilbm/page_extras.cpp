// The ilbm command's view of one page's headers, from the module's own walk.
#include "page_extras.h"

#include "host/kernel.h"

namespace {

PageForm FormOf(int32_t form) {
  switch (form) {
    case FormTypePbm: return PageForm::Pbm;
    case FormTypeAcbm: return PageForm::Acbm;
    case FormTypeRgb8: return PageForm::Rgb8;
    case FormTypeRgbn: return PageForm::Rgbn;
    default: return PageForm::Ilbm;
  }
}

void TakeFacts(const PageFacts& f, PageExtras* e) {
  e->multiPage = f.IsCat != 0;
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

}  // namespace

bool ReadPageExtras(const std::string& path, uint32_t page, PageExtras* extras) {
  *extras = PageExtras{};
  const int32_t file = KernelOpen(path.c_str(), KernelAccessRead, KernelPermissionRead);
  if (file < 0) return false;
  extras->reason = FindPage(file, page, &extras->facts);
  const int32_t length = KernelSeek(file, 0, KernelSeekEnd);
  extras->fileLength = length < 0 ? 0 : length;
  TakeFacts(extras->facts, extras);
  ReadDpi(file, extras->facts, extras);
  KernelClose(file);
  return true;
}

const char* FormName(PageForm form) {
  switch (form) {
    case PageForm::Pbm: return "PBM";
    case PageForm::Acbm: return "ACBM";
    case PageForm::Rgb8: return "RGB8";
    case PageForm::Rgbn: return "RGBN";
    case PageForm::Ilbm: break;
  }
  return "ILBM";
}

bool IsHam(const PageExtras& e) { return PageIsHam(&e.facts); }

bool IsHalfBrite(const PageExtras& e) { return PageIsExtraHalfBrite(&e.facts) && !IsHam(e) && e.planes == 6; }

bool IsInterlaced(const PageExtras& e) { return e.haveCamg && (e.camg & CamgLace) != 0; }
