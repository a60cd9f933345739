// Direct-colour rows: each pixel's fields gathered from its planes and scaled to 8 bits.
#include "direct_colour.h"

namespace {

// The field of `count` planes from `first` on, for pixel byte `at` and bit `shift`.
uint32_t Field(uint8_t* const* planeRows, int32_t first, int32_t count, int32_t at, int32_t shift) {
  uint32_t value = 0;
  for (int32_t p = first + count - 1; p >= first; --p) value = value << 1 | ((planeRows[p][at] >> shift) & 1u);
  return value;
}

uint8_t Scaled(uint32_t value, int32_t bits) {
  uint32_t most = (1u << bits) - 1;
  return static_cast<uint8_t>((value * 255 + most / 2) / most);
}

}  // namespace

void DecodeDirectColourRow(const uint8_t bits[3], uint8_t* const* planeRows, int32_t width, uint8_t* row) {
  int32_t red = bits[0], green = bits[1], blue = bits[2];
  for (int32_t x = 0; x < width; ++x, row += 3) {
    int32_t at = x >> 3, shift = 7 - (x & 7);
    row[0] = Scaled(Field(planeRows, red + green, blue, at, shift), blue);
    row[1] = Scaled(Field(planeRows, red, green, at, shift), green);
    row[2] = Scaled(Field(planeRows, 0, red, at, shift), red);
  }
}
