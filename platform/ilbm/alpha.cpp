#include "alpha.h"

#include <algorithm>

#include "host/kernel.h"
#include "host/results.h"
#include "messages.h"

namespace {

// Pages whose pixels carry their transparency: genlock bits, an alpha element.
bool PixelsCarryAlpha(const PageExtras& e) {
  return e.form == PageForm::Rgb8 || e.form == PageForm::Rgbn || e.form == PageForm::Deep;
}

std::string TransparencyName(const PageExtras& e) {
  if (e.form == PageForm::Deep) return "alpha";
  return PixelsCarryAlpha(e) ? "genlock bits" : "mask plane";
}

// Opens the mask rows of the page; false, and why, when the page's mask cannot be read.
bool OpenMask(const std::string& path, const PageExtras& e, PageAlpha* alpha, std::string* why) {
  alpha->file = KernelOpen(path.c_str(), KernelAccessRead, KernelPermissionRead);
  if (alpha->file < 0) {
    *why = "cannot read the body for its " + TransparencyName(e);
    return false;
  }
  const int32_t opened = OpenMaskRows(&alpha->mask, alpha->file, &e.facts, alpha->readableOnly ? 1 : 0);
  if (opened == ResultSuccess) {
    alpha->maskRows = true;
    alpha->row.assign(e.width, 0);
    return true;
  }
  KernelClose(alpha->file);
  alpha->file = -1;
  if (opened == 0) return true;  // no mask plane in the body: opaque
  // Genlock bits and alpha elements come with the pixels: pixels that cannot be decoded
  // stop the module's load of the page too, which says so itself.
  if (PixelsCarryAlpha(e) && opened != ResultNoWorkMemory) return true;
  *why = opened == ResultImageTooLarge ? "the mask plane is too large to decode whole"
                                       : "cannot read the " + TransparencyName(e) + ": " + ResultMeaning(opened);
  return false;
}

}  // namespace

void LoadPageAlpha(const std::string& name, const std::string& path, const PageExtras& e, uint32_t width,
                   uint32_t height, ImageKind kind, int indexBits, bool outputKeepsAlpha,
                   const std::string& outputName, PageAlpha* alpha, bool readableOnly) {
  EndPageAlpha(alpha);
  alpha->readableOnly = readableOnly;
  // The walk must have found the page the module described.
  if (e.reason != PageReasonFine || !e.haveBmhd || e.width != width || e.height != height) return;
  if (e.masking == MaskingTransparentColor && kind == ImageKind::Indexed && e.transparent < (1u << indexBits)) {
    alpha->transparentIndex = e.transparent;
  } else if (e.masking == MaskingHasMask || PixelsCarryAlpha(e)) {
    std::string why;
    if (!OpenMask(path, e, alpha, &why)) Note(name, why + "; the page is written without alpha");
  }
  if (outputKeepsAlpha || (!alpha->maskRows && alpha->transparentIndex < 0)) return;
  Note(outputName, "PPM, PGM and PBM have no alpha: the page's transparency is left out (PNG and PAM keep it)");
  EndPageAlpha(alpha);
}

bool NextAlphaRow(PageAlpha* alpha, std::string* why) {
  const int32_t result = NextOpacityRow(&alpha->mask, alpha->row.data());
  if (result == ResultEndOfData && alpha->readableOnly) {
    std::fill(alpha->row.begin(), alpha->row.end(), uint8_t(255));
    return true;
  }
  if (result != ResultSuccess) {
    *why = std::string("cannot read the page's transparency: ") + ResultMeaning(result);
    return false;
  }
  return true;
}

void EndPageAlpha(PageAlpha* alpha) {
  if (alpha->maskRows) CloseMaskRows(&alpha->mask);
  if (alpha->file >= 0) KernelClose(alpha->file);
  *alpha = PageAlpha{};
}
