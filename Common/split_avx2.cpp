// Host rows to bit-planes with AVX2: 32 pixels at a time.
#include "split.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#include <string.h>

#define KERNEL __attribute__((target("avx2")))

namespace {

// Plane bytes k to k + 3 of planes first to first + 7 from one byte of each of 32 pixels,
// the first 16 in the low half of x.
KERNEL inline void PlaneBytesPair(__m256i x, uint8_t* const* planes, int32_t first, int32_t k) {
#pragma GCC unroll 8
  for (int32_t p = 7; p >= 0; --p) {
    uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(x));
    memcpy(planes[first + p] + k, &bits, 4);
    x = _mm256_add_epi8(x, x);
  }
}

KERNEL inline void PlaneBytes16(__m128i x, uint8_t* const* planes, int32_t first, int32_t k) {
#pragma GCC unroll 8
  for (int32_t p = 7; p >= 0; --p) {
    uint16_t bits = static_cast<uint16_t>(_mm_movemask_epi8(x));
    memcpy(planes[first + p] + k, &bits, 2);
    x = _mm_add_epi8(x, x);
  }
}

// Byte c of 16 three-byte pixels, reversed within each half of 8 (leftmost pixel last, so a
// byte mask has it in bit 7), from the 48 bytes a, b, d.
KERNEL inline __m128i Lane(__m128i a, __m128i b, __m128i d, __m128i fromA, __m128i fromB, __m128i fromD) {
  return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, fromA), _mm_shuffle_epi8(b, fromB)),
                      _mm_shuffle_epi8(d, fromD));
}

}  // namespace

// Must equal SplitPlanesPlain.
KERNEL void SplitPlanesAvx2(uint8_t** planeRows, int32_t depth, int32_t planeRowBytes, const uint8_t* hostRow,
                            int32_t hostRowLength) {
  if (hostRowLength <= 0 || planeRowBytes <= 0 || (depth != 8 && depth != 24)) {
    return SplitPlanesPlain(planeRows, depth, planeRowBytes, hostRow, hostRowLength);
  }
  int32_t full = hostRowLength / depth < planeRowBytes ? hostRowLength / depth : planeRowBytes;
  int32_t k = 0;
  // The plane pointers in a local copy: a byte stored through one of them could otherwise
  // be the caller's pointer array, which would then be read again after every store. The
  // loops over the planes are unrolled, so that each pointer stays in a register.
  uint8_t* planes[24];
  for (int32_t p = 0; p < depth; ++p) planes[p] = planeRows[p];
  if (depth == 8) {
    const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,
                                             7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    for (; k + 4 <= full; k += 4) {
      __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hostRow + 8 * k));
      PlaneBytesPair(_mm256_shuffle_epi8(x, reverse), planes, 0, k);
    }
  } else {
    const char z = -1;
    const __m128i a0 = _mm_setr_epi8(z, z, 15, 12, 9, 6, 3, 0, z, z, z, z, z, z, z, z);
    const __m128i b0 = _mm_setr_epi8(5, 2, z, z, z, z, z, z, z, z, z, z, z, 14, 11, 8);
    const __m128i d0 = _mm_setr_epi8(z, z, z, z, z, z, z, z, 13, 10, 7, 4, 1, z, z, z);
    const __m128i a1 = _mm_setr_epi8(z, z, z, 13, 10, 7, 4, 1, z, z, z, z, z, z, z, z);
    const __m128i b1 = _mm_setr_epi8(6, 3, 0, z, z, z, z, z, z, z, z, z, z, 15, 12, 9);
    const __m128i d1 = _mm_setr_epi8(z, z, z, z, z, z, z, z, 14, 11, 8, 5, 2, z, z, z);
    const __m128i a2 = _mm_setr_epi8(z, z, z, 14, 11, 8, 5, 2, z, z, z, z, z, z, z, z);
    const __m128i b2 = _mm_setr_epi8(7, 4, 1, z, z, z, z, z, z, z, z, z, z, z, 13, 10);
    const __m128i d2 = _mm_setr_epi8(z, z, z, z, z, z, z, z, 15, 12, 9, 6, 3, 0, z, z);
    // 32 pixels at a time: two groups of 16, each a half of the masks' register.
    for (; k + 4 <= full; k += 4) {
      const __m128i* pixels = reinterpret_cast<const __m128i*>(hostRow + 24 * k);
      __m128i a = _mm_loadu_si128(pixels), b = _mm_loadu_si128(pixels + 1), d = _mm_loadu_si128(pixels + 2);
      __m128i e = _mm_loadu_si128(pixels + 3), f = _mm_loadu_si128(pixels + 4), g = _mm_loadu_si128(pixels + 5);
      PlaneBytesPair(_mm256_setr_m128i(Lane(a, b, d, a0, b0, d0), Lane(e, f, g, a0, b0, d0)), planes, 16, k);
      PlaneBytesPair(_mm256_setr_m128i(Lane(a, b, d, a1, b1, d1), Lane(e, f, g, a1, b1, d1)), planes, 8, k);
      PlaneBytesPair(_mm256_setr_m128i(Lane(a, b, d, a2, b2, d2), Lane(e, f, g, a2, b2, d2)), planes, 0, k);
    }
    for (; k + 2 <= full; k += 2) {
      const __m128i* pixels = reinterpret_cast<const __m128i*>(hostRow + 24 * k);
      __m128i a = _mm_loadu_si128(pixels), b = _mm_loadu_si128(pixels + 1), d = _mm_loadu_si128(pixels + 2);
      PlaneBytes16(Lane(a, b, d, a0, b0, d0), planes, 16, k);
      PlaneBytes16(Lane(a, b, d, a1, b1, d1), planes, 8, k);
      PlaneBytes16(Lane(a, b, d, a2, b2, d2), planes, 0, k);
    }
  }
  uint8_t* shifted[24];
  for (int32_t p = 0; p < depth; ++p) shifted[p] = planes[p] + k;
  SplitPlanesPlain(shifted, depth, planeRowBytes - k, hostRow + k * depth, hostRowLength - k * depth);
}

#else

void SplitPlanesAvx2(uint8_t** planeRows, int32_t depth, int32_t planeRowBytes, const uint8_t* hostRow,
                     int32_t hostRowLength) {
  SplitPlanesPlain(planeRows, depth, planeRowBytes, hostRow, hostRowLength);
}

#endif
