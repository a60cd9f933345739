// Host rows to bit-planes with AVX-512 and GFNI: 512 pixels of 8 or 24 bits at a time, the
// merge backwards (merge_avx512.cpp): one affine transform turns the 8 × 8 bit block of each
// eight pixels' bytes into their eight plane bytes, and three rounds of exchanges between
// the registers (byte_lanes_avx512_template.h) gather each plane's 64 bytes. Other depths,
// and each row's last pixels, as in the AVX2 variant.
#include "kernels.h"

#if defined(__i386__) || defined(__x86_64__)
// GCC 12 takes the undefined source operand of its AVX-512 intrinsics for an uninitialised
// variable wherever one is inlined; nothing here reads one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#define KERNEL __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,gfni")))

namespace {

#include "byte_lanes_avx512_template.h"

constexpr ByteIndex kEvenPlanes = PlaneLanesOfPositions(0);
constexpr ByteIndex kOddPlanes = PlaneLanesOfPositions(1);

// Plane bytes k to k + 63 of planes first to first + 7 from one byte of each of 512 pixels,
// pixels[j] holding pixels 64 j to 64 j + 63 in order.
KERNEL inline void StorePlaneBytes(__m512i* pixels, uint8_t* const* planes, int32_t first, int32_t k) {
  // Byte b of the transform's operand set to 1 << b puts in bit i of byte b bit b of pixel
  // 7 − i: lane byte b becomes plane b's byte of those eight pixels.
  const __m512i pickPlane = _mm512_set1_epi64(static_cast<long long>(0x8040201008040201ull));
  const __m512i even = _mm512_load_si512(kEvenPlanes.At), odd = _mm512_load_si512(kOddPlanes.At);
  #pragma GCC unroll 8
  for (int32_t i = 0; i < 8; i += 2) {
    __m512i a = _mm512_gf2p8affine_epi64_epi8(pickPlane, pixels[i], 0);
    __m512i b = _mm512_gf2p8affine_epi64_epi8(pickPlane, pixels[i + 1], 0);
    pixels[i] = _mm512_permutex2var_epi8(a, even, b);
    pixels[i + 1] = _mm512_permutex2var_epi8(a, odd, b);
  }
  ExchangeQuarters(pixels);
  ExchangeHalves(pixels);
  #pragma GCC unroll 8
  for (int32_t p = 0; p < 8; ++p) _mm512_storeu_si512(planes[first + p] + k, pixels[p]);
}

// Byte t of chunk c of 64 three-byte pixels (192 bytes in three registers): byte 3 t + c,
// from the first two registers through a two-source shuffle, from the third through a
// one-source one, which reads the index's low six bits.
constexpr ByteIndex ChunkIndex(int32_t c) {
  ByteIndex index{};
  for (int32_t t = 0; t < 64; ++t) index.At[t] = static_cast<uint8_t>((3 * t + c) & 127);
  return index;
}

constexpr uint64_t FromThirdMask(int32_t c) {
  uint64_t mask = 0;
  for (int32_t t = 0; t < 64; ++t) {
    if (3 * t + c >= 128) mask |= uint64_t{1} << t;
  }
  return mask;
}

constexpr ByteIndex kChunks[3] = {ChunkIndex(0), ChunkIndex(1), ChunkIndex(2)};
constexpr uint64_t kFromThird[3] = {FromThirdMask(0), FromThirdMask(1), FromThirdMask(2)};

}  // namespace

// Must equal SplitPlanesPlain.
KERNEL void SplitPlanesAvx512(uint8_t** planeRows, int32_t depth, int32_t planeRowBytes, const uint8_t* hostRow,
                              int32_t hostRowLength) {
  if (hostRowLength <= 0 || planeRowBytes <= 0 || (depth != 8 && depth != 24)) {
    return SplitPlanesAvx2(planeRows, depth, planeRowBytes, hostRow, hostRowLength);
  }
  int32_t full = hostRowLength / depth < planeRowBytes ? hostRowLength / depth : planeRowBytes;
  // The plane pointers in a local copy whose address is never passed on, so that they stay
  // in registers: a store through one could otherwise be taken to change the caller's array.
  uint8_t* planes[24];
  for (int32_t p = 0; p < depth; ++p) planes[p] = planeRows[p];
  int32_t k = 0;
  if (depth == 8) {
    for (; k + 64 <= full; k += 64) {
      const uint8_t* pixelBytes = hostRow + 8 * k;
      __m512i pixels[8];
      #pragma GCC unroll 8
      for (int32_t j = 0; j < 8; ++j) pixels[j] = _mm512_loadu_si512(pixelBytes + 64 * j);
      StorePlaneBytes(pixels, planes, 0, k);
    }
  } else {
    for (; k + 64 <= full; k += 64) {
      const uint8_t* pixelBytes = hostRow + 24 * k;
      #pragma GCC unroll 8
      for (int32_t c = 0; c < 3; ++c) {
        const __m512i index = _mm512_load_si512(kChunks[c].At);
        __m512i pixels[8];
        #pragma GCC unroll 8
        for (int32_t j = 0; j < 8; ++j) {
          const uint8_t* at = pixelBytes + 192 * j;
          __m512i v = _mm512_permutex2var_epi8(_mm512_loadu_si512(at), index, _mm512_loadu_si512(at + 64));
          pixels[j] = _mm512_mask_permutexvar_epi8(v, kFromThird[c], index, _mm512_loadu_si512(at + 128));
        }
        StorePlaneBytes(pixels, planes, 16 - 8 * c, k);
      }
    }
  }
  if (k == 0) return SplitPlanesAvx2(planeRows, depth, planeRowBytes, hostRow, hostRowLength);
  uint8_t* shifted[24];
  for (int32_t p = 0; p < depth; ++p) shifted[p] = planes[p] + k;
  SplitPlanesAvx2(shifted, depth, planeRowBytes - k, hostRow + k * depth, hostRowLength - k * depth);
}

#else

void SplitPlanesAvx512(uint8_t** planeRows, int32_t depth, int32_t planeRowBytes, const uint8_t* hostRow,
                       int32_t hostRowLength) {
  SplitPlanesPlain(planeRows, depth, planeRowBytes, hostRow, hostRowLength);
}

#endif
