// Host rows to bit-planes with SSE2: 16 pixels at a time, one plane per byte-mask.
#include "kernels.h"

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#include <string.h>

#define KERNEL __attribute__((target("sse2")))

namespace {

// Byte order reversed within each 8-byte half, so that a byte mask has the leftmost pixel of
// each plane byte in bit 7.
KERNEL inline __m128i ReverseHalves(__m128i x) {
  x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(0, 1, 2, 3)), _MM_SHUFFLE(0, 1, 2, 3));
  return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
}

// Bytes 2k and 2k + 1 of planes first to first + 7 from 16 reversed pixel bytes: the top bit
// of each byte is the highest plane's.
KERNEL inline void PlaneBytes(__m128i x, uint8_t* const* planes, int32_t first, int32_t k) {
#pragma GCC unroll 8
  for (int32_t p = 7; p >= 0; --p) {
    uint16_t bits = static_cast<uint16_t>(_mm_movemask_epi8(x));
    memcpy(planes[first + p] + k, &bits, 2);
    x = _mm_add_epi8(x, x);
  }
}

}  // namespace

// Must equal SplitPlanesPlain.
KERNEL void SplitPlanesSse2(uint8_t** planeRows, int32_t depth, int32_t planeRowBytes, const uint8_t* hostRow,
                            int32_t hostRowLength) {
  if (hostRowLength <= 0 || planeRowBytes <= 0 || (depth != 8 && depth != 24)) {
    return SplitPlanesPlain(planeRows, depth, planeRowBytes, hostRow, hostRowLength);
  }
  int32_t full = hostRowLength / depth < planeRowBytes ? hostRowLength / depth : planeRowBytes;
  int32_t k = 0;
  // A local copy of the plane pointers, which the stores cannot touch.
  uint8_t* planes[24];
  for (int32_t p = 0; p < depth; ++p) planes[p] = planeRows[p];
  if (depth == 8) {
    for (; k + 2 <= full; k += 2) {
      PlaneBytes(ReverseHalves(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hostRow + 8 * k))), planes, 0, k);
    }
  } else {
    for (; k + 2 <= full; k += 2) {
      // Byte c of 16 pixels, in the order the byte masks want them.
      const uint8_t* pixels = hostRow + 24 * k;
      alignas(16) uint8_t lanes[3][16];
      for (int32_t q = 0; q < 16; ++q) {
        const uint8_t* pixel = pixels + 3 * (8 * (q / 8) + 7 - q % 8);
        lanes[0][q] = pixel[0];
        lanes[1][q] = pixel[1];
        lanes[2][q] = pixel[2];
      }
      for (int32_t c = 0; c < 3; ++c) {
        PlaneBytes(_mm_load_si128(reinterpret_cast<const __m128i*>(lanes[c])), planes, 16 - 8 * c, k);
      }
    }
  }
  uint8_t* shifted[24];
  for (int32_t p = 0; p < depth; ++p) shifted[p] = planes[p] + k;
  SplitPlanesPlain(shifted, depth, planeRowBytes - k, hostRow + k * depth, hostRowLength - k * depth);
}

#else

void SplitPlanesSse2(uint8_t** planeRows, int32_t depth, int32_t planeRowBytes, const uint8_t* hostRow,
                     int32_t hostRowLength) {
  SplitPlanesPlain(planeRows, depth, planeRowBytes, hostRow, hostRowLength);
}

#endif
