// HAM decoding with SSE2: the plain variant's pairs with the pixel chain in SSE2 registers.
#include "kernels.h"

#include <string.h>

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>

namespace {

inline void Put(uint8_t* pixel, uint32_t rgb) {
  pixel[0] = static_cast<uint8_t>(rgb);
  pixel[1] = static_cast<uint8_t>(rgb >> 8);
  pixel[2] = static_cast<uint8_t>(rgb >> 16);
}

}  // namespace

// Must equal DecodeHamRowPlain. HAM6 goes to the plain variant.
__attribute__((target("sse2"))) void DecodeHamRowSse2(const HamPage* page, const HamTable* table, uint8_t* rgbRow,
                                                      const uint8_t* mergedRow) {
  if (page->Planes != 8) return DecodeHamRowPlain(page, table, rgbRow, mergedRow);
  int32_t width = page->Width;
  __m128i rgb = _mm_setzero_si128();
  int32_t i = 0;
  // Each pixel a 32-bit store whose top byte (0) the next one overwrites, as in the plain
  // variant; the row's last pixels go one by one.
  for (; i + 2 < width; i += 2) {
    uint32_t v0 = mergedRow[i], v1 = mergedRow[i + 1];
    __m128i k0 = _mm_loadu_si32(table->Keep + v0), k1 = _mm_loadu_si32(table->Keep + v1);
    __m128i s0 = _mm_loadu_si32(table->Set + v0), s1 = _mm_loadu_si32(table->Set + v1);
    __m128i p0 = _mm_or_si128(_mm_and_si128(rgb, k0), s0);
    rgb = _mm_or_si128(_mm_and_si128(rgb, _mm_and_si128(k0, k1)), _mm_or_si128(_mm_and_si128(s0, k1), s1));
    uint8_t* out = rgbRow + 3 * i;
    _mm_storeu_si32(out, p0);
    _mm_storeu_si32(out + 3, rgb);
  }
  uint32_t last = static_cast<uint32_t>(_mm_cvtsi128_si32(rgb));
  for (; i < width; ++i) {
    last = (last & table->Keep[mergedRow[i]]) | table->Set[mergedRow[i]];
    Put(rgbRow + 3 * i, last);
  }
}

#else

void DecodeHamRowSse2(const HamPage* page, const HamTable* table, uint8_t* rgbRow, const uint8_t* mergedRow) {
  DecodeHamRowPlain(page, table, rgbRow, mergedRow);
}

#endif
