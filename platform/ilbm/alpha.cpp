#include "alpha.h"

#include <memory>

#include "Common/TOOLFUNC.h"
#include "Common/ilbm_records.h"
#include "Common/kernel_io.h"
#include "host/kernel.h"
#include "host/results.h"
#include "messages.h"

namespace {

// The last plane row of every body row is the mask; a set bit is an opaque pixel. The rows
// are unpacked by the module's own ByteRun1 code, as the module unpacks them.
bool ReadMaskPlane(const std::string& path, const PageExtras& e, Image* image, std::string* why) {
  ImageDescriptor descriptor{};
  descriptor.Width = e.width;
  descriptor.Height = e.height;
  descriptor.BitsPerPixel = IsHam(e) ? 24 : e.planes;
  descriptor.PlaneRowBytes = PlaneRowBytesFor(e.width);
  descriptor.BodyRowBytes = (e.planes + 1) * descriptor.PlaneRowBytes;
  const int32_t rowBytes = descriptor.BodyRowBytes;
  std::unique_ptr<uint8_t[]> row(new uint8_t[static_cast<size_t>(rowBytes)]);

  int32_t file = KernelOpen(path.c_str(), KernelAccessRead, KernelPermissionRead);
  if (file < 0) {
    *why = "cannot open the file to read its mask plane";
    return false;
  }
  int32_t result = KernelSeek(file, static_cast<int32_t>(e.bodyOffset), KernelSeekStart) < 0 ? ResultSeekFailed
                                                                                              : ResultSuccess;
  std::vector<uint8_t> alpha(size_t(e.width) * e.height);
  const uint8_t* mask = row.get() + rowBytes - descriptor.PlaneRowBytes;
  for (uint32_t y = 0; y < e.height && result == ResultSuccess; ++y) {
    if (e.compression == 0)
      result = ReadFully(file, row.get(), rowBytes) == rowBytes ? ResultSuccess : ResultReadFailed;
    else
      result = UnpackByteRun1Row(&descriptor, file, row.get(), rowBytes);
    uint8_t* out = &alpha[size_t(y) * e.width];
    for (uint32_t x = 0; x < e.width && result == ResultSuccess; ++x)
      out[x] = (mask[x >> 3] >> (7 - (x & 7)) & 1) ? 255 : 0;
  }
  KernelClose(file);
  if (result != ResultSuccess) {
    *why = std::string("cannot read the mask plane: ") + ResultMeaning(result);
    return false;
  }
  image->alpha = std::move(alpha);
  return true;
}

}  // namespace

bool AddPageAlpha(const std::string& path, const PageExtras& e, Image* image, std::string* why) {
  if (!e.haveBmhd || e.width != image->width || e.height != image->height) return true;
  if (e.masking == MaskingTransparent && image->kind == ImageKind::Indexed &&
      e.transparent < (1u << image->indexBits)) {
    image->transparentIndex = e.transparent;
    return true;
  }
  // Only interleaved rows hold a mask plane; PBM rows have no room for one, ACBM and
  // vertical-word bodies store the image planes alone.
  if (e.masking == MaskingPlane && e.form == PageForm::Ilbm && e.compression != CompressionVerticalWords &&
      e.bodyOffset >= 0)
    return ReadMaskPlane(path, e, image, why);
  return true;
}

void LoadPageAlpha(const std::string& name, const std::string& path, uint32_t page, const std::string& out,
                   Image* image) {
  PageExtras extras;
  std::string why;
  if (!ReadPageExtras(path, page, &extras)) return;
  if (!AddPageAlpha(path, extras, image, &why)) Note(name, why + "; the page is written without alpha");
  if (HasAlpha(*image) && LowerExtension(out) == "ppm")
    Note(out, "PPM has no alpha: the page's transparency is left out (PNG and PAM keep it)");
}
