// HAM8 decoding with AVX2, eight pixels at a time without a chain from pixel to pixel.
//
// Each value is a step "clear these bits of the previous pixel, then set these": two steps
// in a row are one step again (the bits either clears, then the first's set bits less those
// the second clears, and the second's), so the steps of the eight pixels fold into what
// each does to the pixel before the eight in three rounds, and only the last pixel of each
// eight waits for the eight before. What a control value clears comes from
// its two control bits; what a modify value sets is its data moved into its channel, and
// only palette values (control 0, rare in most HAM pictures) are looked up in the table.
#include "kernels.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>

#define KERNEL __attribute__((target("avx2")))

namespace {

// The upper half's four lanes each receive the lower half's last lane, the lower half
// zeros: one shuffle and a blend, where shifts across the whole register take two shuffles.
KERNEL inline __m256i LowerHalfsLast(__m256i x) {
  return _mm256_blend_epi32(_mm256_setzero_si256(),
                            _mm256_permutevar8x32_epi32(x, _mm256_setr_epi32(0, 0, 0, 0, 3, 3, 3, 3)), 0xF0);
}

// Folds the earlier steps (clear and set shifted up by a lane count) into each lane's own.
KERNEL inline void Fold(__m256i* clear, __m256i* set, __m256i earlierClear, __m256i earlierSet) {
  *set = _mm256_or_si256(_mm256_andnot_si256(*clear, earlierSet), *set);
  *clear = _mm256_or_si256(*clear, earlierClear);
}

}  // namespace

// Must equal DecodeHamRowPlain.
KERNEL void DecodeHamRowAvx2(const HamPage* page, const HamTable* table, uint8_t* rgbRow, const uint8_t* mergedRow) {
  if (page->Planes != 8) return DecodeHamRowPlain(page, table, rgbRow, mergedRow);
  const int32_t width = page->Width;
  const uint32_t* keep = table->Keep;
  const uint32_t* set = table->Set;
  // Per control value: the bits it clears; and how far its data (times 4) moves: blue,
  // red, green for controls 1, 2 and 3, as BuildHamTable makes them.
  const __m256i clearOf = _mm256_setr_epi32(static_cast<int32_t>(~keep[0]), static_cast<int32_t>(~keep[64]),
                                            static_cast<int32_t>(~keep[128]), static_cast<int32_t>(~keep[192]), 0, 0,
                                            0, 0);
  const __m256i shiftOf = _mm256_setr_epi32(0, 16, 0, 8, 0, 0, 0, 0);
  const __m256i dataMask = _mm256_set1_epi32(63);
  const __m256i threeBytes =
      _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  __m256i before = _mm256_setzero_si256();  // the pixel before the eight, in every lane
  int32_t i = 0;
  // Each step stores 16 bytes at pixel i and at pixel i + 4: up to byte 3 × i + 28, within
  // the row while 10 pixels are left.
  for (; i + 10 <= width; i += 8) {
    __m256i values = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mergedRow + i)));
    __m256i control = _mm256_srli_epi32(values, 6);
    __m256i clear = _mm256_permutevar8x32_epi32(clearOf, control);
    __m256i sets = _mm256_sllv_epi32(_mm256_slli_epi32(_mm256_and_si256(values, dataMask), 2),
                                     _mm256_permutevar8x32_epi32(shiftOf, control));
    __m256i palette = _mm256_cmpeq_epi32(control, _mm256_setzero_si256());
    if (!_mm256_testz_si256(palette, palette)) {
      sets = _mm256_mask_i32gather_epi32(sets, reinterpret_cast<const int*>(set), values, palette, 4);
    }
    // Within each half of four pixels (zeros, a step that does nothing, shifted in), then
    // the lower half's whole step into the upper half's: the decoder's vector work is bound
    // by its shuffles, so as few as that.
    Fold(&clear, &sets, _mm256_slli_si256(clear, 4), _mm256_slli_si256(sets, 4));
    Fold(&clear, &sets, _mm256_slli_si256(clear, 8), _mm256_slli_si256(sets, 8));
    Fold(&clear, &sets, LowerHalfsLast(clear), LowerHalfsLast(sets));
    __m256i pixels = _mm256_or_si256(_mm256_andnot_si256(clear, before), sets);
    before = _mm256_permutevar8x32_epi32(pixels, _mm256_set1_epi32(7));
    __m256i bytes = _mm256_shuffle_epi8(pixels, threeBytes);
    uint8_t* out = rgbRow + 3 * i;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_extracti128_si256(bytes, 1));
  }
  uint32_t rgb = static_cast<uint32_t>(_mm256_cvtsi256_si32(before));
  for (; i < width; ++i) {
    rgb = (rgb & keep[mergedRow[i]]) | set[mergedRow[i]];
    rgbRow[3 * i] = static_cast<uint8_t>(rgb);
    rgbRow[3 * i + 1] = static_cast<uint8_t>(rgb >> 8);
    rgbRow[3 * i + 2] = static_cast<uint8_t>(rgb >> 16);
  }
}

#else

void DecodeHamRowAvx2(const HamPage* page, const HamTable* table, uint8_t* rgbRow, const uint8_t* mergedRow) {
  DecodeHamRowPlain(page, table, rgbRow, mergedRow);
}

#endif
