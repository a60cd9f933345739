#include "support/tool_images.h"

namespace testhost {

Image MakeIndexed(uint32_t width, uint32_t height, int bits, uint32_t entries, uint32_t seed) {
  Image image;
  image.width = width;
  image.height = height;
  image.kind = ImageKind::Indexed;
  image.indexBits = bits;
  for (uint32_t i = 0; i < entries; ++i)
    image.palette.push_back(Rgb{uint8_t(i * 7 + seed), uint8_t(255 - i), uint8_t(i * 13 + 5)});
  uint32_t state = seed * 2654435761u + 1;
  for (uint32_t i = 0; i < width * height; ++i) {
    state = state * 1103515245u + 12345u;
    image.pixels.push_back(static_cast<uint8_t>((state >> 16) % entries));
  }
  // The last index appears, so the palette cannot shrink on reading.
  image.pixels.back() = static_cast<uint8_t>(entries - 1);
  return image;
}

Image MakeRgb(uint32_t width, uint32_t height, uint32_t seed) {
  Image image;
  image.width = width;
  image.height = height;
  image.kind = ImageKind::Rgb;
  uint32_t state = seed;
  for (uint32_t i = 0; i < width * height * 3; ++i) {
    state = state * 1103515245u + 12345u;
    image.pixels.push_back(static_cast<uint8_t>(state >> 16));
  }
  return image;
}

Bytes ColoursOf(const Image& image) {
  if (image.kind == ImageKind::Rgb) return image.pixels;
  Bytes out;
  for (uint8_t v : image.pixels) {
    Rgb c = image.palette.at(v);
    out.insert(out.end(), {c.red, c.green, c.blue});
  }
  return out;
}

}  // namespace testhost
