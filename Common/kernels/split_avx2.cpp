// Host rows to bit-planes with AVX2: 8-bit rows 256 pixels at a time by transposing, the
// rest 32 pixels at a time from byte masks.
#include "kernels.h"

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

#include "bit_blocks_avx2_template.h"

// Plane bytes k to k + 31 of planes first to first + 7 from one byte of each of 256 pixels:
// the low half of pixels[j] holds the bytes of pixels 16j to 16j + 15, the high half those
// of pixels 128 + 16j on; `order` picks, for each 16-bit word q of a register, the bytes of
// pixel q from the left of its two groups of eight (pixel 7 − q where the groups come
// reversed). Transposes the bytes to one register per pixel of each plane byte, then the
// bits of each 8 × 8 block, as the merge does it backwards.
KERNEL inline void PlaneBytesOf256(__m256i* pixels, __m256i order, uint8_t* const* planes, int32_t first, int32_t k) {
  __m256i w[8];
#pragma GCC unroll 8
  for (int32_t j = 0; j < 8; ++j) w[j] = _mm256_shuffle_epi8(pixels[j], order);
  // Words q of w[0..7] gathered into register q: an 8 × 8 transpose of 16-bit words.
  __m256i s0 = _mm256_unpacklo_epi16(w[0], w[1]), s1 = _mm256_unpackhi_epi16(w[0], w[1]);
  __m256i s2 = _mm256_unpacklo_epi16(w[2], w[3]), s3 = _mm256_unpackhi_epi16(w[2], w[3]);
  __m256i s4 = _mm256_unpacklo_epi16(w[4], w[5]), s5 = _mm256_unpackhi_epi16(w[4], w[5]);
  __m256i s6 = _mm256_unpacklo_epi16(w[6], w[7]), s7 = _mm256_unpackhi_epi16(w[6], w[7]);
  __m256i r0 = _mm256_unpacklo_epi32(s0, s2), r1 = _mm256_unpackhi_epi32(s0, s2);
  __m256i r2 = _mm256_unpacklo_epi32(s1, s3), r3 = _mm256_unpackhi_epi32(s1, s3);
  __m256i r4 = _mm256_unpacklo_epi32(s4, s6), r5 = _mm256_unpackhi_epi32(s4, s6);
  __m256i r6 = _mm256_unpacklo_epi32(s5, s7), r7 = _mm256_unpackhi_epi32(s5, s7);
  // a[q]: in each byte b, pixel 8b + q; the bits then turned so that a[7 − p] holds plane p.
  __m256i a0 = _mm256_unpacklo_epi64(r0, r4), a1 = _mm256_unpackhi_epi64(r0, r4);
  __m256i a2 = _mm256_unpacklo_epi64(r1, r5), a3 = _mm256_unpackhi_epi64(r1, r5);
  __m256i a4 = _mm256_unpacklo_epi64(r2, r6), a5 = _mm256_unpackhi_epi64(r2, r6);
  __m256i a6 = _mm256_unpacklo_epi64(r3, r7), a7 = _mm256_unpackhi_epi64(r3, r7);
  const __m256i nibbles = _mm256_set1_epi8(0x0F), pairs = _mm256_set1_epi8(0x33), bits = _mm256_set1_epi8(0x55);
  SwapBitBlocks(&a7, &a6, 1, bits);
  SwapBitBlocks(&a5, &a4, 1, bits);
  SwapBitBlocks(&a3, &a2, 1, bits);
  SwapBitBlocks(&a1, &a0, 1, bits);
  SwapBitBlocks(&a7, &a5, 2, pairs);
  SwapBitBlocks(&a6, &a4, 2, pairs);
  SwapBitBlocks(&a3, &a1, 2, pairs);
  SwapBitBlocks(&a2, &a0, 2, pairs);
  SwapBitBlocks(&a7, &a3, 4, nibbles);
  SwapBitBlocks(&a6, &a2, 4, nibbles);
  SwapBitBlocks(&a5, &a1, 4, nibbles);
  SwapBitBlocks(&a4, &a0, 4, nibbles);
  const __m256i planeOrder[8] = {a7, a6, a5, a4, a3, a2, a1, a0};
#pragma GCC unroll 8
  for (int32_t p = 0; p < 8; ++p) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes[first + p] + k), planeOrder[p]);
  }
}

KERNEL inline __m256i Halves(const uint8_t* low, const uint8_t* high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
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
    // Word q: pixel q of each group of eight.
    const __m256i inOrder = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15,
                                             0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
    for (; k + 32 <= full; k += 32) {
      const uint8_t* pixelBytes = hostRow + 8 * k;
      __m256i pixels[8];
#pragma GCC unroll 8
      for (int32_t j = 0; j < 8; ++j) pixels[j] = Halves(pixelBytes + 16 * j, pixelBytes + 128 + 16 * j);
      PlaneBytesOf256(pixels, inOrder, planes, 0, k);
    }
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
