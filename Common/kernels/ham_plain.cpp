// HAM decoding through a table, plain C++: each value says which bits of the previous pixel
// it keeps and which it sets, so a pixel is (previous AND keep) OR set, and two steps fold
// into one.
#include "kernels.h"

#include <string.h>

void BuildHamTable(const HamPage* page, HamTable* table) {
  int32_t planes = page->Planes;
  int32_t dataBits = planes == 6 ? 4 : 6;
  uint32_t keepLow = (1u << (8 - dataBits)) - 1;
  uint32_t entries = 1u << planes;
  uint32_t paletteCount = static_cast<uint32_t>(page->PaletteCount > 0 ? page->PaletteCount : 0);
  for (uint32_t v = 0; v < entries; ++v) {
    uint32_t data = v & ((1u << dataBits) - 1);
    uint32_t top = data << (8 - dataBits);
    switch (v >> dataBits) {
      case 0:
        table->Keep[v] = 0;
        table->Set[v] = 0;  // beyond a short CMAP: black
        if (data < paletteCount) {
          const uint8_t* entry = page->Palette + 4 * data;
          table->Set[v] = entry[2] | entry[1] << 8 | static_cast<uint32_t>(entry[0]) << 16;
        }
        break;
      case 1: table->Keep[v] = 0x00FFFFu | keepLow << 16; table->Set[v] = top << 16; break;
      case 2: table->Keep[v] = 0xFFFF00u | keepLow; table->Set[v] = top; break;
      default: table->Keep[v] = 0xFF00FFu | keepLow << 8; table->Set[v] = top << 8; break;
    }
  }
}

namespace {

inline void Put(uint8_t* pixel, uint32_t rgb) {
  pixel[0] = static_cast<uint8_t>(rgb);
  pixel[1] = static_cast<uint8_t>(rgb >> 8);
  pixel[2] = static_cast<uint8_t>(rgb >> 16);
}

// The row's pixels in pairs; Store(i, rgb) writes pixel i.
template <typename Store>
void DecodeWith(const HamPage* page, const HamTable& table, const uint8_t* mergedRow, Store store) {
  int32_t planes = page->Planes;
  int32_t width = page->Width;
  uint32_t rgb = 0;
  int32_t i = 0;
  for (; i + 2 <= width; i += 2) {
    uint32_t v0 = planes == 8 ? mergedRow[i] : FetchMergedValue(mergedRow, planes, i);
    uint32_t v1 = planes == 8 ? mergedRow[i + 1] : FetchMergedValue(mergedRow, planes, i + 1);
    uint32_t first = (rgb & table.Keep[v0]) | table.Set[v0];
    // Both steps at once, so the chain from pixel to pixel is one AND and one OR per pair.
    rgb = (rgb & (table.Keep[v0] & table.Keep[v1])) | ((table.Set[v0] & table.Keep[v1]) | table.Set[v1]);
    store(i, first);
    store(i + 1, rgb);
  }
  if (i < width) {
    uint32_t v = planes == 8 ? mergedRow[i] : FetchMergedValue(mergedRow, planes, i);
    store(i, (rgb & table.Keep[v]) | table.Set[v]);
  }
}

}  // namespace

namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// count pixels from their values, one byte each, after the pixel rgb, the first at rgbRow;
// returns the last one. Four pixels a step, each stored as a 32-bit word
// whose top byte (always 0) the next pixel's store overwrites, so where the last of them
// ends the row (`endsRow`), the tail writes it, and no byte past the row is written.
inline uint32_t DecodeHamBytes(const HamTable* table, const uint8_t* values, int32_t count, uint8_t* rgbRow,
                               uint32_t rgb, bool endsRow) {
  const uint32_t* keep = table->Keep;
  const uint32_t* set = table->Set;
  int32_t i = 0;
  int32_t fourEnd = endsRow ? count : count + 1;
  for (; i + 4 < fourEnd; i += 4) {
    const uint8_t* v = values + i;
    uint32_t k0 = keep[v[0]], k1 = keep[v[1]], k2 = keep[v[2]], k3 = keep[v[3]];
    uint32_t s0 = set[v[0]], s1 = set[v[1]], s2 = set[v[2]], s3 = set[v[3]];
    uint32_t p0 = (rgb & k0) | s0;
    uint32_t p1 = (rgb & (k0 & k1)) | ((s0 & k1) | s1);
    uint32_t p2 = (p1 & k2) | s2;
    rgb = (p1 & (k2 & k3)) | ((s2 & k3) | s3);
    uint8_t* out = rgbRow + 3 * i;
    memcpy(out, &p0, 4);
    memcpy(out + 3, &p1, 4);
    memcpy(out + 6, &p2, 4);
    memcpy(out + 9, &rgb, 4);
  }
  for (; i < count; ++i) {
    rgb = (rgb & keep[values[i]]) | set[values[i]];
    Put(rgbRow + 3 * i, rgb);
  }
  return rgb;
}

// The values of pixels first to first + count − 1 (count a multiple of 8, first too) of a
// row of M-bit values, one byte each: eight values from each M bytes.
template <int32_t M>
inline void SpreadValues(const uint8_t* mergedRow, int32_t first, int32_t count, uint8_t* values) {
  const uint8_t* in = mergedRow + first / 8 * M;
  const uint64_t mask = (1u << M) - 1;
  for (int32_t g = 0; g < count; g += 8, in += M) {
    uint64_t bits = static_cast<uint64_t>(in[0]) << 8 * (M - 1) | static_cast<uint64_t>(in[1]) << 8 * (M - 2) |
                    static_cast<uint64_t>(in[2]) << 8 * (M - 3) | static_cast<uint64_t>(in[3]) << 8 * (M - 4) |
                    static_cast<uint64_t>(in[4]) << 8 * (M - 5);
    if constexpr (M > 5) bits |= static_cast<uint64_t>(in[5]) << 8 * (M - 6);
    if constexpr (M > 6) bits |= static_cast<uint64_t>(in[6]);
    uint8_t* v = values + g;
    v[0] = static_cast<uint8_t>(bits >> 7 * M & mask);
    v[1] = static_cast<uint8_t>(bits >> 6 * M & mask);
    v[2] = static_cast<uint8_t>(bits >> 5 * M & mask);
    v[3] = static_cast<uint8_t>(bits >> 4 * M & mask);
    v[4] = static_cast<uint8_t>(bits >> 3 * M & mask);
    v[5] = static_cast<uint8_t>(bits >> 2 * M & mask);
    v[6] = static_cast<uint8_t>(bits >> M & mask);
    v[7] = static_cast<uint8_t>(bits & mask);
  }
}

// A row of M-bit values: those of whole groups of eight spread to bytes a piece of the row
// at a time, the rest fetched one by one.
template <int32_t M>
void DecodeHamNarrow(const HamPage* page, const HamTable* table, uint8_t* rgbRow, const uint8_t* mergedRow) {
  enum : int32_t { Piece = 256 };
  int32_t width = page->Width;
  int32_t whole = width & ~7;
  uint8_t values[Piece];
  uint32_t rgb = 0;
  for (int32_t first = 0; first < whole; first += Piece) {
    int32_t count = whole - first < Piece ? whole - first : Piece;
    SpreadValues<M>(mergedRow, first, count, values);
    rgb = DecodeHamBytes(table, values, count, rgbRow + 3 * first, rgb, first + count == width);
  }
  for (int32_t i = whole; i < width; ++i) values[i - whole] = static_cast<uint8_t>(FetchMergedValue(mergedRow, M, i));
  DecodeHamBytes(table, values, width - whole, rgbRow + 3 * whole, rgb, true);
}
#endif

}  // namespace

void DecodeHamRowPlain(const HamPage* page, const HamTable* table, uint8_t* rgbRow, const uint8_t* mergedRow) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  switch (page->Planes) {
    case 8: DecodeHamBytes(table, mergedRow, page->Width, rgbRow, 0, true); return;
    case 7: DecodeHamNarrow<7>(page, table, rgbRow, mergedRow); return;
    case 6: DecodeHamNarrow<6>(page, table, rgbRow, mergedRow); return;
    case 5: DecodeHamNarrow<5>(page, table, rgbRow, mergedRow); return;
    default: break;
  }
#endif
  DecodeWith(page, *table, mergedRow, [rgbRow](int32_t i, uint32_t rgb) { Put(rgbRow + 3 * i, rgb); });
}
