// WriteImage for the tests: a whole Image through the command's own row writer, so that the
// files the tests make are written as `ilbm load` writes them.
#include <algorithm>
#include <cstdio>

#include "platform/imageio/image_io.h"
#include "platform/imageio/image_stream.h"

namespace {

bool Fail(std::string* error, const std::string& why) {
  *error = why;
  return false;
}

bool CheckImage(const Image& image, std::string* error) {
  if (image.width == 0 || image.height == 0) return Fail(error, "image has no pixels");
  const size_t perPixel = image.kind == ImageKind::Indexed ? 1 : 3;
  if (image.pixels.size() != size_t(image.width) * image.height * perPixel)
    return Fail(error, "image pixel count does not match its size");
  if (image.kind == ImageKind::Indexed) {
    if (image.indexBits < 1 || image.indexBits > 8) return Fail(error, "index bits must be 1 to 8");
    for (uint8_t v : image.pixels)
      if (v >> image.indexBits) return Fail(error, "pixel index " + std::to_string(v) + " does not fit the index bits");
  }
  return true;
}

bool WriteRows(FILE* f, ImageFormat format, const Image& image, std::string* error) {
  StreamLayout layout;
  layout.width = image.width;
  layout.height = image.height;
  layout.kind = image.kind;
  layout.indexBits = image.indexBits;
  layout.palette = image.palette;
  if (image.kind == ImageKind::Indexed) {
    // The palette as the image has it (longer where an index points past its end).
    uint32_t maxIndex = 0;
    for (uint8_t v : image.pixels) maxIndex = v > maxIndex ? v : maxIndex;
    layout.paletteEntries = std::max<uint32_t>(maxIndex + 1, static_cast<uint32_t>(image.palette.size()));
  }
  RowStream* stream = OpenRowStream(f, format, layout, error);
  if (!stream) return false;
  const size_t rowBytes = size_t(image.width) * (image.kind == ImageKind::Indexed ? 1 : 3);
  for (uint32_t y = 0; y < image.height; ++y) {
    if (!PutRow(stream, image.pixels.data() + y * rowBytes, error)) {
      DiscardRowStream(stream);
      return false;
    }
  }
  return CloseRowStream(stream, error);
}

}  // namespace

bool WriteImage(const std::string& path, const Image& image, std::string* error) {
  error->clear();
  const std::string ext = LowerExtension(path);
  if (ext != "png" && ext != "pam" && ext != "ppm")
    return Fail(error, "cannot tell the image type from the file name (use .png, .pam or .ppm)");
  ImageFormat format;
  if (!FormatFromWord(ext, &format, error)) return false;
  if (!CheckImage(image, error)) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return Fail(error, "cannot open the file for writing");
  bool ok = WriteRows(f, format, image, error);
  if (std::fclose(f) != 0 && ok) ok = Fail(error, "write failed");
  // A partial image is worse than none.
  if (!ok) std::remove(path.c_str());
  return ok;
}
