// Planar to chunky with SSSE3: as the SSE2 variant, with byte shuffles for turning the
// pixel order and for packing three-byte pixels.
#include "planar.h"

#if defined(__i386__) || defined(__x86_64__)
#include <tmmintrin.h>
#include <string.h>

#define KERNEL __attribute__((target("ssse3")))
#define PLANAR_HAS_PSHUFB 1

namespace {

#include "planar_blocks.inc"

// Per 64-bit lane: the 8 × 8 bit matrix of eight plane bytes (plane p in byte p) turned so
// that byte 7 − i holds the value of pixel i.
KERNEL inline __m128i TransposeLanes(__m128i x) {
  __m128i t = _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi64(x, 7)), _mm_set1_epi64x(0x00AA00AA00AA00AAll));
  x = _mm_xor_si128(x, _mm_xor_si128(t, _mm_slli_epi64(t, 7)));
  t = _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi64(x, 14)), _mm_set1_epi64x(0x0000CCCC0000CCCCll));
  x = _mm_xor_si128(x, _mm_xor_si128(t, _mm_slli_epi64(t, 14)));
  t = _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi64(x, 28)), _mm_set1_epi64x(0x00000000F0F0F0F0ll));
  return _mm_xor_si128(x, _mm_xor_si128(t, _mm_slli_epi64(t, 28)));
}

// Byte order reversed within each 64-bit lane.
KERNEL inline __m128i ReverseLanes(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8));
}

KERNEL inline __m128i Load(const uint8_t* row, int32_t k) {
  return row ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k)) : _mm_setzero_si128();
}

// The pixel bytes of plane bytes k to k + 15 of eight plane rows (null rows read as 0).
KERNEL inline void PixelBytes(const uint8_t* const* rows, int32_t k, __m128i* out) {
  __m128i a0 = Load(rows[0], k), a1 = Load(rows[1], k), a2 = Load(rows[2], k), a3 = Load(rows[3], k);
  __m128i a4 = Load(rows[4], k), a5 = Load(rows[5], k), a6 = Load(rows[6], k), a7 = Load(rows[7], k);
  // Interleaved until each 64-bit lane holds the eight plane bytes of one group.
  __m128i t0 = _mm_unpacklo_epi8(a0, a1), t1 = _mm_unpackhi_epi8(a0, a1);
  __m128i t2 = _mm_unpacklo_epi8(a2, a3), t3 = _mm_unpackhi_epi8(a2, a3);
  __m128i t4 = _mm_unpacklo_epi8(a4, a5), t5 = _mm_unpackhi_epi8(a4, a5);
  __m128i t6 = _mm_unpacklo_epi8(a6, a7), t7 = _mm_unpackhi_epi8(a6, a7);
  __m128i u0 = _mm_unpacklo_epi16(t0, t2), u1 = _mm_unpackhi_epi16(t0, t2);
  __m128i u2 = _mm_unpacklo_epi16(t1, t3), u3 = _mm_unpackhi_epi16(t1, t3);
  __m128i w0 = _mm_unpacklo_epi16(t4, t6), w1 = _mm_unpackhi_epi16(t4, t6);
  __m128i w2 = _mm_unpacklo_epi16(t5, t7), w3 = _mm_unpackhi_epi16(t5, t7);
  __m128i g[8] = {_mm_unpacklo_epi32(u0, w0), _mm_unpackhi_epi32(u0, w0), _mm_unpacklo_epi32(u1, w1),
                  _mm_unpackhi_epi32(u1, w1), _mm_unpacklo_epi32(u2, w2), _mm_unpackhi_epi32(u2, w2),
                  _mm_unpacklo_epi32(u3, w3), _mm_unpackhi_epi32(u3, w3)};
  for (int32_t j = 0; j < 8; ++j) out[j] = ReverseLanes(TransposeLanes(g[j]));
}

}  // namespace

// Must equal MergePlanesPlain.
KERNEL void MergePlanesSsse3(uint8_t* output, int32_t length, uint8_t* const* planeRows, int32_t m,
                            int32_t planeRowBytes) {
  if (length <= 0 || !BlockDepth(m)) return MergePlanesPlain(output, length, planeRows, m, planeRowBytes);
  int64_t fitting = length / m;
  int32_t groups = static_cast<int32_t>(fitting < planeRowBytes ? fitting : planeRowBytes);
  const uint8_t* rows[32][8];
  int32_t chunks = ChunkRows(planeRows, m, rows);
  __m128i bytes[32][8];
  int32_t k = 0;
  for (; k + 16 <= groups; k += 16) {
    for (int32_t c = 0; c < chunks; ++c) PixelBytes(rows[c], k, bytes[c]);
    EmitBlock(bytes, chunks, m, output + static_cast<int64_t>(k) * m);
  }
  MergeRest(output, length, planeRows, m, planeRowBytes, k);
}

#else

void MergePlanesSsse3(uint8_t* output, int32_t length, uint8_t* const* planeRows, int32_t m,
                     int32_t planeRowBytes) {
  MergePlanesPlain(output, length, planeRows, m, planeRowBytes);
}

#endif
