// Writing an Image as PNG (through libpng, where built with it), PAM or PPM.
#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>

#include "platform/imageio/image_io.h"
#include "platform/imageio/png_failure.h"

#if defined(ILBM_HAVE_PNG)
#include <png.h>
#elif defined(ILBM_HAVE_STB_PNG)
#include <stb_image_write.h>
#endif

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
  if (image.kind == ImageKind::Indexed && (image.indexBits < 1 || image.indexBits > 8))
    return Fail(error, "index bits must be 1 to 8");
  return true;
}

// The colour of an index; indices the palette lacks show as black.
Rgb Colour(const Image& image, uint8_t index) {
  return index < image.palette.size() ? image.palette[index] : Rgb{0, 0, 0};
}

// Red, green, blue bytes of every pixel, whatever the image kind.
std::vector<uint8_t> RgbPixels(const Image& image) {
  if (image.kind == ImageKind::Rgb) return image.pixels;
  std::vector<uint8_t> out(image.pixels.size() * 3);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    Rgb c = Colour(image, image.pixels[i]);
    out[3 * i] = c.red;
    out[3 * i + 1] = c.green;
    out[3 * i + 2] = c.blue;
  }
  return out;
}

bool WriteNetpbm(FILE* f, const Image& image, bool pam) {
  if (pam)
    std::fprintf(f, "P7\nWIDTH %u\nHEIGHT %u\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n", image.width,
                 image.height);
  else
    std::fprintf(f, "P6\n%u %u\n255\n", image.width, image.height);
  std::vector<uint8_t> rgb = RgbPixels(image);
  return std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
}

#if defined(ILBM_HAVE_PNG)

// Everything libpng sees is prepared before the setjmp, so a jump skips no destructor.
struct PngWrite {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<png_color> palette;
  std::vector<png_bytep> rows;
  int bitDepth = 8;
};

bool EncodePng(FILE* f, const Image& image, PngWrite* s, PngFailure* failure) {
  if (setjmp(failure->jump)) return false;
  png_init_io(s->png, f);
  const bool indexed = image.kind == ImageKind::Indexed;
  png_set_IHDR(s->png, s->info, image.width, image.height, s->bitDepth,
               indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (indexed) png_set_PLTE(s->png, s->info, s->palette.data(), static_cast<int>(s->palette.size()));
  png_write_info(s->png, s->info);
  if (indexed && s->bitDepth < 8) png_set_packing(s->png);  // rows hold one index per byte
  png_write_image(s->png, s->rows.data());
  png_write_end(s->png, nullptr);
  return true;
}

bool WritePng(FILE* f, const Image& image, std::string* error) {
  PngWrite s;
  if (image.kind == ImageKind::Indexed) {
    // PNG palettes come in 1, 2, 4 or 8 bits; the other depths widen to 8-bit indices.
    s.bitDepth = image.indexBits <= 1 ? 1 : image.indexBits <= 2 ? 2 : image.indexBits <= 4 ? 4 : 8;
    const uint32_t room = 1u << s.bitDepth;
    uint32_t maxIndex = 0;
    for (uint8_t v : image.pixels) maxIndex = std::max<uint32_t>(maxIndex, v);
    if (maxIndex >= room) return Fail(error, "pixel index " + std::to_string(maxIndex) + " does not fit the index bits");
    const uint32_t count = std::max<uint32_t>(maxIndex + 1, std::min<uint32_t>(room, static_cast<uint32_t>(image.palette.size())));
    for (uint32_t i = 0; i < count; ++i) {
      Rgb c = Colour(image, static_cast<uint8_t>(i));
      s.palette.push_back(png_color{c.red, c.green, c.blue});
    }
  }
  const size_t rowBytes = size_t(image.width) * (image.kind == ImageKind::Indexed ? 1 : 3);
  // libpng takes non-const rows but only reads them when writing.
  png_bytep base = const_cast<png_bytep>(image.pixels.data());
  for (uint32_t y = 0; y < image.height; ++y) s.rows.push_back(base + y * rowBytes);

  PngFailure failure;
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, PngError, PngWarning);
  if (s.png) s.info = png_create_info_struct(s.png);
  bool ok = s.info && EncodePng(f, image, &s, &failure);
  png_destroy_write_struct(s.png ? &s.png : nullptr, s.info ? &s.info : nullptr);
  if (!ok) return Fail(error, failure.message[0] ? std::string("cannot write PNG: ") + failure.message : "cannot write PNG");
  return true;
}

#elif defined(ILBM_HAVE_STB_PNG)

// A failed write leaves the stream's error flag, which WritePng checks at the end.
void AppendToFile(void* context, void* data, int size) {
  if (size > 0) std::fwrite(data, 1, static_cast<size_t>(size), static_cast<FILE*>(context));
}

// True colour only: stb_image_write has no palette PNGs.
bool WritePng(FILE* f, const Image& image, std::string* error) {
  if (image.kind == ImageKind::Indexed) {
    uint32_t maxIndex = 0;
    for (uint8_t v : image.pixels) maxIndex = std::max<uint32_t>(maxIndex, v);
    if (maxIndex >= (1u << image.indexBits))
      return Fail(error, "pixel index " + std::to_string(maxIndex) + " does not fit the index bits");
  }
  std::vector<uint8_t> rgb = RgbPixels(image);
  stbi_write_force_png_filter = 1;
  stbi_write_png_compression_level = 4;
  if (!stbi_write_png_to_func(AppendToFile, f, static_cast<int>(image.width), static_cast<int>(image.height), 3,
                              rgb.data(), static_cast<int>(image.width * 3)) || std::ferror(f))
    return Fail(error, "cannot write PNG");
  return true;
}

#endif

}  // namespace

bool WriteImage(const std::string& path, const Image& image, std::string* error) {
  error->clear();
  const std::string ext = LowerExtension(path);
  const bool png = ext == "png";
  if (png && !HavePng()) return Fail(error, "this build of ilbm does not write PNG; use PAM or PPM");
  if (!png && ext != "pam" && ext != "ppm")
    return Fail(error, "cannot tell the image type from the file name (use .png, .pam or .ppm)");
  if (!CheckImage(image, error)) return false;

  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return Fail(error, "cannot open the file for writing");
  bool ok;
#if defined(ILBM_HAVE_PNG) || defined(ILBM_HAVE_STB_PNG)
  ok = png ? WritePng(f, image, error) : WriteNetpbm(f, image, ext == "pam");
#else
  ok = WriteNetpbm(f, image, ext == "pam");
#endif
  if (!ok && error->empty()) *error = "write failed";
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    *error = "write failed";
  }
  // A partial image is worse than none.
  if (!ok) std::remove(path.c_str());
  return ok;
}
