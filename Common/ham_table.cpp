// HAM decoding through a table: each value says which bits of the previous pixel it keeps
// and which it sets, so a pixel is (previous AND keep) OR set, and two steps fold into one.
#include "planar.h"

#include <string.h>

namespace {

// Pixels as red | green << 8 | blue << 16. Built per row on the caller's stack: the module
// keeps no tables of its own between calls.
struct HamTable {
  uint32_t keep[256];
  uint32_t set[256];
};

void BuildTable(const HamPage* page, HamTable* table) {
  int32_t m = page->Planes;
  int32_t dataBits = m == 6 ? 4 : 6;
  uint32_t keepLow = (1u << (8 - dataBits)) - 1;
  uint32_t entries = 1u << m;
  uint32_t paletteCount = static_cast<uint32_t>(page->PaletteCount > 0 ? page->PaletteCount : 0);
  for (uint32_t v = 0; v < entries; ++v) {
    uint32_t data = v & ((1u << dataBits) - 1);
    uint32_t top = data << (8 - dataBits);
    switch (v >> dataBits) {
      case 0:
        table->keep[v] = 0;
        table->set[v] = 0;  // beyond a short CMAP: black
        if (data < paletteCount) {
          const uint8_t* entry = page->Palette + 4 * data;
          table->set[v] = entry[2] | entry[1] << 8 | static_cast<uint32_t>(entry[0]) << 16;
        }
        break;
      case 1: table->keep[v] = 0x00FFFFu | keepLow << 16; table->set[v] = top << 16; break;
      case 2: table->keep[v] = 0xFFFF00u | keepLow; table->set[v] = top; break;
      default: table->keep[v] = 0xFF00FFu | keepLow << 8; table->set[v] = top << 8; break;
    }
  }
}

inline void Put(uint8_t* pixel, uint32_t rgb) {
  pixel[0] = static_cast<uint8_t>(rgb);
  pixel[1] = static_cast<uint8_t>(rgb >> 8);
  pixel[2] = static_cast<uint8_t>(rgb >> 16);
}

// The row's pixels in pairs; Store(i, rgb) writes pixel i.
template <typename Store>
void DecodeWith(const HamPage* page, const uint8_t* mergedRow, Store store) {
  HamTable table;
  BuildTable(page, &table);
  int32_t m = page->Planes;
  int32_t width = page->Width;
  uint32_t rgb = 0;
  int32_t i = 0;
  for (; i + 2 <= width; i += 2) {
    uint32_t v0 = m == 8 ? mergedRow[i] : FetchMergedValue(mergedRow, m, i);
    uint32_t v1 = m == 8 ? mergedRow[i + 1] : FetchMergedValue(mergedRow, m, i + 1);
    uint32_t first = (rgb & table.keep[v0]) | table.set[v0];
    // Both steps at once, so the chain from pixel to pixel is one AND and one OR per pair.
    rgb = (rgb & (table.keep[v0] & table.keep[v1])) | ((table.set[v0] & table.keep[v1]) | table.set[v1]);
    store(i, first);
    store(i + 1, rgb);
  }
  if (i < width) {
    uint32_t v = m == 8 ? mergedRow[i] : FetchMergedValue(mergedRow, m, i);
    store(i, (rgb & table.keep[v]) | table.set[v]);
  }
}

}  // namespace

void DecodeHamRowTable(const HamPage* page, uint8_t* const* pixels, const uint8_t* mergedRow) {
  DecodeWith(page, mergedRow, [pixels](int32_t i, uint32_t rgb) { Put(pixels[i], rgb); });
}

void DecodeHamRowInto(const HamPage* page, uint8_t* rgbRow, const uint8_t* mergedRow) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (page->Planes == 8) {
    // HAM8 four pixels at a time, their twelve bytes as three 32-bit stores.
    HamTable table;
    BuildTable(page, &table);
    int32_t width = page->Width;
    uint32_t rgb = 0;
    int32_t i = 0;
    for (; i + 4 <= width; i += 4) {
      const uint8_t* v = mergedRow + i;
      uint32_t k0 = table.keep[v[0]], k1 = table.keep[v[1]], k2 = table.keep[v[2]], k3 = table.keep[v[3]];
      uint32_t s0 = table.set[v[0]], s1 = table.set[v[1]], s2 = table.set[v[2]], s3 = table.set[v[3]];
      uint32_t p0 = (rgb & k0) | s0;
      uint32_t p1 = (rgb & (k0 & k1)) | ((s0 & k1) | s1);
      uint32_t p2 = (p1 & k2) | s2;
      rgb = (p1 & (k2 & k3)) | ((s2 & k3) | s3);
      // Each word straight from a register: words gathered in memory first would be read
      // back across the stores that made them.
      uint32_t first = p0 | p1 << 24, second = p1 >> 8 | p2 << 16, third = p2 >> 16 | rgb << 8;
      uint8_t* out = rgbRow + 3 * i;
      memcpy(out, &first, 4);
      memcpy(out + 4, &second, 4);
      memcpy(out + 8, &third, 4);
    }
    for (; i < width; ++i) {
      rgb = (rgb & table.keep[mergedRow[i]]) | table.set[mergedRow[i]];
      Put(rgbRow + 3 * i, rgb);
    }
    return;
  }
#endif
  DecodeWith(page, mergedRow, [rgbRow](int32_t i, uint32_t rgb) { Put(rgbRow + 3 * i, rgb); });
}
