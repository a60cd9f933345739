#include "alpha.h"

#include "host/kernel.h"
#include "host/results.h"
#include "messages.h"

namespace {

// Opens the mask rows of the page; false, and why, when the page's mask cannot be read.
bool OpenMask(const std::string& path, const PageExtras& e, PageAlpha* alpha, std::string* why) {
  alpha->file = KernelOpen(path.c_str(), KernelAccessRead, KernelPermissionRead);
  if (alpha->file < 0) {
    *why = "cannot read the body for its mask plane";
    return false;
  }
  const int32_t opened = OpenMaskRows(&alpha->mask, alpha->file, &e.facts);
  if (opened == ResultSuccess) {
    alpha->maskRows = true;
    alpha->row.assign(e.width, 0);
    return true;
  }
  KernelClose(alpha->file);
  alpha->file = -1;
  if (opened == 0) return true;  // no mask plane in the body: opaque
  *why = opened == ResultImageTooLarge ? "the mask plane is too large to decode whole"
                                       : std::string("cannot read the mask plane: ") + ResultMeaning(opened);
  return false;
}

}  // namespace

void LoadPageAlpha(const std::string& name, const std::string& path, uint32_t page, uint32_t width, uint32_t height,
                   ImageKind kind, int indexBits, bool outputKeepsAlpha, const std::string& outputName,
                   PageAlpha* alpha) {
  EndPageAlpha(alpha);
  PageExtras e;
  // The walk must have found the page the module described.
  if (!ReadPageExtras(path, page, &e) || e.reason != PageReasonFine || !e.haveBmhd || e.width != width ||
      e.height != height)
    return;
  if (e.masking == MaskingTransparentColor && kind == ImageKind::Indexed && e.transparent < (1u << indexBits)) {
    alpha->transparentIndex = e.transparent;
  } else if (e.masking == MaskingHasMask) {
    std::string why;
    if (!OpenMask(path, e, alpha, &why)) Note(name, why + "; the page is written without alpha");
  }
  if (outputKeepsAlpha || (!alpha->maskRows && alpha->transparentIndex < 0)) return;
  Note(outputName, "PPM, PGM and PBM have no alpha: the page's transparency is left out (PNG and PAM keep it)");
  EndPageAlpha(alpha);
}

bool NextAlphaRow(PageAlpha* alpha, std::string* why) {
  const uint8_t* mask = nullptr;
  const int32_t result = NextMaskRow(&alpha->mask, &mask);
  if (result != ResultSuccess) {
    *why = std::string("cannot read the mask plane: ") + ResultMeaning(result);
    return false;
  }
  uint8_t* out = alpha->row.data();
  for (size_t x = 0; x < alpha->row.size(); ++x) out[x] = (mask[x >> 3] >> (7 - (x & 7)) & 1) ? 255 : 0;
  return true;
}

void EndPageAlpha(PageAlpha* alpha) {
  if (alpha->maskRows) CloseMaskRows(&alpha->mask);
  if (alpha->file >= 0) KernelClose(alpha->file);
  *alpha = PageAlpha{};
}
