// Planar to chunky with AVX2: 32 plane bytes (256 pixels) of eight planes at a time, the
// output bytes then made 128 pixels at a time as in the SSE2 variant.
#include "planar.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#include <string.h>

#define KERNEL __attribute__((target("avx2")))
#define PLANAR_HAS_PSHUFB 1

namespace {

#include "planar_blocks.inc"

// Per 64-bit lane: the 8 × 8 bit matrix of eight plane bytes (plane p in byte p) turned so
// that byte 7 − i holds the value of pixel i.
KERNEL inline __m256i TransposeLanes(__m256i x) {
  __m256i t = _mm256_and_si256(_mm256_xor_si256(x, _mm256_srli_epi64(x, 7)), _mm256_set1_epi64x(0x00AA00AA00AA00AAll));
  x = _mm256_xor_si256(x, _mm256_xor_si256(t, _mm256_slli_epi64(t, 7)));
  t = _mm256_and_si256(_mm256_xor_si256(x, _mm256_srli_epi64(x, 14)), _mm256_set1_epi64x(0x0000CCCC0000CCCCll));
  x = _mm256_xor_si256(x, _mm256_xor_si256(t, _mm256_slli_epi64(t, 14)));
  t = _mm256_and_si256(_mm256_xor_si256(x, _mm256_srli_epi64(x, 28)), _mm256_set1_epi64x(0x00000000F0F0F0F0ll));
  return _mm256_xor_si256(x, _mm256_xor_si256(t, _mm256_slli_epi64(t, 28)));
}

KERNEL inline __m256i ReverseLanes(__m256i x) {
  const __m256i order = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,
                                         7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  return _mm256_shuffle_epi8(x, order);
}

KERNEL inline __m256i Load(const uint8_t* row, int32_t k) {
  return row ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + k)) : _mm256_setzero_si256();
}

// The pixel bytes of plane bytes k to k + 31 of eight plane rows (null rows read as 0):
// the low half of pixels[j] holds those of plane bytes k + 2j and its successor, the high
// half those of k + 16 + 2j and its successor.
KERNEL inline void PixelBytes(const uint8_t* const* rows, int32_t k, __m256i* pixels) {
  __m256i a0 = Load(rows[0], k), a1 = Load(rows[1], k), a2 = Load(rows[2], k), a3 = Load(rows[3], k);
  __m256i a4 = Load(rows[4], k), a5 = Load(rows[5], k), a6 = Load(rows[6], k), a7 = Load(rows[7], k);
  // The unpacks work within each 128-bit half, so the halves stay two separate blocks.
  __m256i t0 = _mm256_unpacklo_epi8(a0, a1), t1 = _mm256_unpackhi_epi8(a0, a1);
  __m256i t2 = _mm256_unpacklo_epi8(a2, a3), t3 = _mm256_unpackhi_epi8(a2, a3);
  __m256i t4 = _mm256_unpacklo_epi8(a4, a5), t5 = _mm256_unpackhi_epi8(a4, a5);
  __m256i t6 = _mm256_unpacklo_epi8(a6, a7), t7 = _mm256_unpackhi_epi8(a6, a7);
  __m256i u0 = _mm256_unpacklo_epi16(t0, t2), u1 = _mm256_unpackhi_epi16(t0, t2);
  __m256i u2 = _mm256_unpacklo_epi16(t1, t3), u3 = _mm256_unpackhi_epi16(t1, t3);
  __m256i w0 = _mm256_unpacklo_epi16(t4, t6), w1 = _mm256_unpackhi_epi16(t4, t6);
  __m256i w2 = _mm256_unpacklo_epi16(t5, t7), w3 = _mm256_unpackhi_epi16(t5, t7);
  __m256i g[8] = {_mm256_unpacklo_epi32(u0, w0), _mm256_unpackhi_epi32(u0, w0),
                  _mm256_unpacklo_epi32(u1, w1), _mm256_unpackhi_epi32(u1, w1),
                  _mm256_unpacklo_epi32(u2, w2), _mm256_unpackhi_epi32(u2, w2),
                  _mm256_unpacklo_epi32(u3, w3), _mm256_unpackhi_epi32(u3, w3)};
  for (int32_t j = 0; j < 8; ++j) pixels[j] = ReverseLanes(TransposeLanes(g[j]));
}

// As two blocks of 16 for EmitBlock: low[j] and high[j] hold plane bytes k + 2j and
// k + 16 + 2j with their successors.
KERNEL inline void PixelBlocks(const uint8_t* const* rows, int32_t k, __m128i* low, __m128i* high) {
  __m256i pixels[8];
  PixelBytes(rows, k, pixels);
  for (int32_t j = 0; j < 8; ++j) {
    low[j] = _mm256_castsi256_si128(pixels[j]);
    high[j] = _mm256_extracti128_si256(pixels[j], 1);
  }
}

}  // namespace

// Must equal MergePlanesPlain.
KERNEL void MergePlanesAvx2(uint8_t* output, int32_t length, uint8_t* const* planeRows, int32_t m,
                            int32_t planeRowBytes) {
  if (length <= 0 || !BlockDepth(m)) return MergePlanesPlain(output, length, planeRows, m, planeRowBytes);
  int64_t fitting = length / m;
  int32_t groups = static_cast<int32_t>(fitting < planeRowBytes ? fitting : planeRowBytes);
  const uint8_t* rows[32][8];
  int32_t chunks = ChunkRows(planeRows, m, rows);
  __m128i low[32][8];
  __m128i high[32][8];
  int32_t k = 0;
  if (m == 8) {
    // A pixel a byte: the pixel bytes are the output, stored straight from the registers.
    for (; k + 32 <= groups; k += 32) {
      __m256i pixels[8];
      PixelBytes(rows[0], k, pixels);
      __m128i* out = reinterpret_cast<__m128i*>(output + static_cast<int64_t>(k) * 8);
      for (int32_t j = 0; j < 8; ++j) {
        _mm_storeu_si128(out + j, _mm256_castsi256_si128(pixels[j]));
        _mm_storeu_si128(out + 8 + j, _mm256_extracti128_si256(pixels[j], 1));
      }
    }
  }
  for (; k + 32 <= groups; k += 32) {
    for (int32_t c = 0; c < chunks; ++c) PixelBlocks(rows[c], k, low[c], high[c]);
    EmitBlock(low, chunks, m, output + static_cast<int64_t>(k) * m);
    EmitBlock(high, chunks, m, output + static_cast<int64_t>(k + 16) * m);
  }
  MergeRest(output, length, planeRows, m, planeRowBytes, k);
}

#else

void MergePlanesAvx2(uint8_t* output, int32_t length, uint8_t* const* planeRows, int32_t m,
                     int32_t planeRowBytes) {
  MergePlanesPlain(output, length, planeRows, m, planeRowBytes);
}

#endif
