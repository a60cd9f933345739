// Planar to chunky with AVX-512 and GFNI: 64 plane bytes (512 pixels) of eight planes at a
// time. The eight planes' bytes of each position are gathered into one 64-bit lane by three
// rounds of exchanges between the registers (byte_lanes_avx512_template.h), and one affine
// transform turns every lane's 8 × 8 bit block into its eight pixels at once. Rows of 8 and
// 24 planes go so; the other depths, and each row's last plane bytes, as in the AVX2 variant.
#include "kernels.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>

#define KERNEL __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,gfni")))

namespace {

#include "byte_lanes_avx512_template.h"

constexpr ByteIndex kPositionLanesLow = PositionLanesOfPlanes(0);
constexpr ByteIndex kPositionLanesHigh = PositionLanesOfPlanes(1);

// The pixel bytes of plane bytes k to k + 63 of eight plane rows (lowest plane first):
// pixels[j] holds pixels 64 j to 64 j + 63 of the 512, in order.
KERNEL inline void PixelBytes(const uint8_t* const* rows, int32_t k, __m512i* pixels) {
  #pragma GCC unroll 8
  for (int32_t p = 0; p < 8; ++p) pixels[p] = _mm512_loadu_si512(rows[p] + k);
  ExchangeHalves(pixels);
  ExchangeQuarters(pixels);
  const __m512i low = _mm512_load_si512(kPositionLanesLow.At), high = _mm512_load_si512(kPositionLanesHigh.At);
  // With plane 7 − b in byte b of each lane, byte j of the transform's operand set to
  // 1 << (7 − j) puts in bit i of byte j bit 7 − j of plane i's byte: pixel j's value.
  const __m512i pickPixel = _mm512_set1_epi64(0x0102040810204080ll);
  #pragma GCC unroll 8
  for (int32_t i = 0; i < 8; i += 2) {
    __m512i first = _mm512_permutex2var_epi8(pixels[i], low, pixels[i + 1]);
    __m512i second = _mm512_permutex2var_epi8(pixels[i], high, pixels[i + 1]);
    pixels[i] = _mm512_gf2p8affine_epi64_epi8(pickPixel, first, 0);
    pixels[i + 1] = _mm512_gf2p8affine_epi64_epi8(pickPixel, second, 0);
  }
}

// Byte n of output register q of 64 three-byte pixels: byte (64 q + n) mod 3 of pixel
// (64 q + n) / 3, from the first register (byte 0) or the second (byte 1) of a two-source
// shuffle; the third byte comes from a one-source shuffle, which reads the index's low six bits.
constexpr ByteIndex ThreeByteIndex(int32_t q) {
  ByteIndex index{};
  for (int32_t n = 0; n < 64; ++n) {
    int32_t at = 64 * q + n;
    index.At[n] = static_cast<uint8_t>((at % 3 == 1 ? 64 : 0) + at / 3);
  }
  return index;
}

constexpr uint64_t ThirdByteMask(int32_t q) {
  uint64_t mask = 0;
  for (int32_t n = 0; n < 64; ++n) {
    if ((64 * q + n) % 3 == 2) mask |= uint64_t{1} << n;
  }
  return mask;
}

constexpr ByteIndex kThreeBytes[3] = {ThreeByteIndex(0), ThreeByteIndex(1), ThreeByteIndex(2)};
constexpr uint64_t kThirdBytes[3] = {ThirdByteMask(0), ThirdByteMask(1), ThirdByteMask(2)};

// 64 pixels of three bytes, 192 bytes, from their bytes 0, 1 and 2.
KERNEL inline void EmitThreeBytes(__m512i first, __m512i second, __m512i third, uint8_t* out) {
  #pragma GCC unroll 8
  for (int32_t q = 0; q < 3; ++q) {
    const __m512i index = _mm512_load_si512(kThreeBytes[q].At);
    __m512i v = _mm512_permutex2var_epi8(first, index, second);
    v = _mm512_mask_permutexvar_epi8(v, kThirdBytes[q], index, third);
    _mm512_storeu_si512(out + 64 * q, v);
  }
}

}  // namespace

// Must equal MergePlanesPlain.
KERNEL void MergePlanesAvx512(uint8_t* output, int32_t length, uint8_t* const* planeRows, int32_t planes,
                              int32_t planeRowBytes) {
  if (length <= 0 || (planes != 8 && planes != 24)) {
    return MergePlanesAvx2(output, length, planeRows, planes, planeRowBytes);
  }
  int64_t fitting = length / planes;
  int32_t groups = static_cast<int32_t>(fitting < planeRowBytes ? fitting : planeRowBytes);
  // Chunk c: the eight planes from planes − 8 − 8c up, lowest first; chunk 0 is each pixel's
  // first byte.
  const uint8_t* rows[3][8];
  int32_t chunks = planes / 8;
  for (int32_t c = 0; c < chunks; ++c) {
        for (int32_t p = 0; p < 8; ++p) rows[c][p] = planeRows[planes - 8 - 8 * c + p];
  }
  int32_t k = 0;
  if (planes == 8) {
    for (; k + 64 <= groups; k += 64) {
      __m512i pixels[8];
      PixelBytes(rows[0], k, pixels);
      uint8_t* out = output + static_cast<int64_t>(k) * 8;
      #pragma GCC unroll 8
      for (int32_t j = 0; j < 8; ++j) _mm512_storeu_si512(out + 64 * j, pixels[j]);
    }
  } else {
    for (; k + 64 <= groups; k += 64) {
      __m512i pixels[3][8];
      #pragma GCC unroll 8
      for (int32_t c = 0; c < 3; ++c) PixelBytes(rows[c], k, pixels[c]);
      uint8_t* out = output + static_cast<int64_t>(k) * 24;
      #pragma GCC unroll 8
      for (int32_t j = 0; j < 8; ++j) EmitThreeBytes(pixels[0][j], pixels[1][j], pixels[2][j], out + 192 * j);
    }
  }
  if (k == 0) return MergePlanesAvx2(output, length, planeRows, planes, planeRowBytes);
  uint8_t* shifted[24];
  for (int32_t p = 0; p < planes; ++p) shifted[p] = planeRows[p] + k;
  int64_t at = static_cast<int64_t>(k) * planes;
  MergePlanesAvx2(output + at, length - static_cast<int32_t>(at), shifted, planes, planeRowBytes - k);
}

#else

void MergePlanesAvx512(uint8_t* output, int32_t length, uint8_t* const* planeRows, int32_t planes,
                       int32_t planeRowBytes) {
  MergePlanesPlain(output, length, planeRows, planes, planeRowBytes);
}

#endif
