// HAM decoding through a table: each value says which bits of the previous pixel it keeps
// and which it sets, so a pixel is (previous AND keep) OR set, and two steps fold into one.
#include "planar.h"

namespace {

inline void Put(uint8_t* pixel, uint32_t rgb) {
  pixel[0] = static_cast<uint8_t>(rgb);
  pixel[1] = static_cast<uint8_t>(rgb >> 8);
  pixel[2] = static_cast<uint8_t>(rgb >> 16);
}

}  // namespace

void DecodeHamRowTable(const HamPage* page, uint8_t* const* pixels, const uint8_t* mergedRow) {
  int32_t m = page->Planes;
  int32_t dataBits = m == 6 ? 4 : 6;
  uint32_t keepLow = (1u << (8 - dataBits)) - 1;
  uint32_t entries = 1u << m;
  uint32_t paletteCount = static_cast<uint32_t>(page->PaletteCount > 0 ? page->PaletteCount : 0);
  // Pixels as red | green << 8 | blue << 16. Built per row on the stack: the module keeps
  // no tables of its own between calls.
  uint32_t keep[256];
  uint32_t set[256];
  for (uint32_t v = 0; v < entries; ++v) {
    uint32_t data = v & ((1u << dataBits) - 1);
    uint32_t top = data << (8 - dataBits);
    switch (v >> dataBits) {
      case 0: {
        keep[v] = 0;
        set[v] = 0;  // beyond a short CMAP: black
        if (data < paletteCount) {
          const uint8_t* entry = page->Palette + 4 * data;
          set[v] = entry[2] | entry[1] << 8 | static_cast<uint32_t>(entry[0]) << 16;
        }
        break;
      }
      case 1: keep[v] = 0x00FFFFu | keepLow << 16; set[v] = top << 16; break;
      case 2: keep[v] = 0xFFFF00u | keepLow; set[v] = top; break;
      default: keep[v] = 0xFF00FFu | keepLow << 8; set[v] = top << 8; break;
    }
  }
  int32_t width = page->Width;
  uint32_t rgb = 0;
  int32_t i = 0;
  for (; i + 2 <= width; i += 2) {
    uint32_t v0 = m == 8 ? mergedRow[i] : FetchMergedValue(mergedRow, m, i);
    uint32_t v1 = m == 8 ? mergedRow[i + 1] : FetchMergedValue(mergedRow, m, i + 1);
    uint32_t first = (rgb & keep[v0]) | set[v0];
    // Both steps at once, so the chain from pixel to pixel is one AND and one OR per pair.
    rgb = (rgb & (keep[v0] & keep[v1])) | ((set[v0] & keep[v1]) | set[v1]);
    Put(pixels[i], first);
    Put(pixels[i + 1], rgb);
  }
  if (i < width) {
    uint32_t v = m == 8 ? mergedRow[i] : FetchMergedValue(mergedRow, m, i);
    Put(pixels[i], (rgb & keep[v]) | set[v]);
  }
}
