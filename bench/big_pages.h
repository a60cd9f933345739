// Large ILBM pages made in memory for the benchmarks: a picture with smooth areas and
// detail, so that ByteRun1 meets runs and literals both.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "Common/TOOLFUNC.h"
#include "tests/support/iff_builder.h"

namespace bench {

using Bytes = std::vector<uint8_t>;

inline uint32_t PixelValue(uint32_t x, uint32_t y, int planes) {
  uint32_t smooth = (x / 64 + y / 64) * 0x010203u;
  uint32_t detail = ((x * 2654435761u) ^ (y * 40503u)) >> 13;
  uint32_t value = (y / 256) % 2 == 0 ? smooth : smooth ^ (detail & 0x0F0F0F);
  return planes >= 32 ? value : value & ((1u << planes) - 1);
}

// One body row: the planes of the row's pixels, packed with ByteRun1 when asked.
inline Bytes BodyRow(uint32_t width, uint32_t y, int planes, bool packed) {
  size_t planeRow = ((width + 15) / 8) & ~1u;
  Bytes row(planeRow * static_cast<size_t>(planes), 0);
  for (uint32_t x = 0; x < width; ++x) {
    uint32_t value = PixelValue(x, y, planes);
    for (int p = 0; p < planes; ++p) {
      if ((value >> p) & 1) row[static_cast<size_t>(p) * planeRow + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
  if (!packed) return row;
  Bytes out(2 * row.size() + 5);
  out.resize(static_cast<size_t>(PackByteRun1(row.data(), static_cast<int32_t>(row.size()), out.data())));
  return out;
}

// A FORM ILBM of width × height at `planes` planes (HAM when ham is 6 or 8).
inline Bytes BigPage(uint32_t width, uint32_t height, int planes, bool packed, int ham = 0) {
  Bytes body;
  for (uint32_t y = 0; y < height; ++y) {
    Bytes row = BodyRow(width, y, planes, packed);
    body.insert(body.end(), row.begin(), row.end());
  }
  Bytes chunks = iff::Bmhd(static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                           static_cast<uint8_t>(planes), 0, packed ? 1 : 0);
  if (planes <= 8) chunks = iff::Cat({chunks, iff::Cmap(1 << (ham ? ham - 2 : planes))});
  if (ham) chunks = iff::Cat({chunks, iff::Camg(0x800)});
  return iff::Group("FORM", "ILBM", iff::Cat({chunks, iff::Chunk("BODY", body)}));
}

}  // namespace bench
