// Template: the 128-bit planar-to-chunky merge (merge_sse2.cpp, merge_ssse3.cpp), 16 plane
// bytes (128 pixels) of eight planes at a time, the output bytes made by
// merge_blocks_template.h. Included at file scope.
//
// The including file defines first:
//   KERNEL             the target attribute of every function here
//   MERGE_PLANES_XMM   the name of the merge it defines
//   PLANAR_HAS_PSHUFB  only where the instruction set has byte shuffles (SSSE3)
// and includes the intrinsics header of its instruction set, <string.h> and, with
// PLANAR_HAS_PSHUFB, <utility>.
//
// It defines MERGE_PLANES_XMM(output, length, planeRows, planes, planeRowBytes), with the
// contract of MergePlanesPlain (kernels.h), which it calls for the depths and row ends it
// leaves; its helpers are in an anonymous namespace.

namespace {

#include "merge_blocks_template.h"

KERNEL inline __m128i Load(const uint8_t* row, int32_t k) {
  return row ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k)) : _mm_setzero_si128();
}

// Between two registers of plane bytes: the bits of *low at the positions with bit s set
// (s = 1, 2 or 4) change places with the bits of *high s positions below them.
KERNEL inline void SwapBitBlocks(__m128i* low, __m128i* high, int32_t s, __m128i mask) {
  __m128i t = _mm_and_si128(_mm_xor_si128(_mm_srli_epi16(*low, s), *high), mask);
  *high = _mm_xor_si128(*high, t);
  *low = _mm_xor_si128(*low, _mm_slli_epi16(t, s));
}

// The pixel bytes of plane bytes k to k + 15 of eight plane rows (null rows read as 0):
// out[j] holds pixels 16j to 16j + 15 of the 128.
KERNEL inline void PixelBytes(const uint8_t* const* rows, int32_t k, __m128i* out) {
  __m128i a0 = Load(rows[0], k), a1 = Load(rows[1], k), a2 = Load(rows[2], k), a3 = Load(rows[3], k);
  __m128i a4 = Load(rows[4], k), a5 = Load(rows[5], k), a6 = Load(rows[6], k), a7 = Load(rows[7], k);
  // The 8 × 8 bit matrix of each plane byte position, one row a register, turned in three
  // exchanges: register q then holds in each byte the value of pixel 7 − q of that byte.
  const __m128i nibbles = _mm_set1_epi8(0x0F), pairs = _mm_set1_epi8(0x33), bits = _mm_set1_epi8(0x55);
  SwapBitBlocks(&a0, &a4, 4, nibbles);
  SwapBitBlocks(&a1, &a5, 4, nibbles);
  SwapBitBlocks(&a2, &a6, 4, nibbles);
  SwapBitBlocks(&a3, &a7, 4, nibbles);
  SwapBitBlocks(&a0, &a2, 2, pairs);
  SwapBitBlocks(&a1, &a3, 2, pairs);
  SwapBitBlocks(&a4, &a6, 2, pairs);
  SwapBitBlocks(&a5, &a7, 2, pairs);
  SwapBitBlocks(&a0, &a1, 1, bits);
  SwapBitBlocks(&a2, &a3, 1, bits);
  SwapBitBlocks(&a4, &a5, 1, bits);
  SwapBitBlocks(&a6, &a7, 1, bits);
  // Interleaved until each 64-bit lane holds the eight pixels of one plane byte.
  __m128i t0 = _mm_unpacklo_epi8(a7, a6), t1 = _mm_unpackhi_epi8(a7, a6);
  __m128i t2 = _mm_unpacklo_epi8(a5, a4), t3 = _mm_unpackhi_epi8(a5, a4);
  __m128i t4 = _mm_unpacklo_epi8(a3, a2), t5 = _mm_unpackhi_epi8(a3, a2);
  __m128i t6 = _mm_unpacklo_epi8(a1, a0), t7 = _mm_unpackhi_epi8(a1, a0);
  __m128i u0 = _mm_unpacklo_epi16(t0, t2), u1 = _mm_unpackhi_epi16(t0, t2);
  __m128i u2 = _mm_unpacklo_epi16(t1, t3), u3 = _mm_unpackhi_epi16(t1, t3);
  __m128i w0 = _mm_unpacklo_epi16(t4, t6), w1 = _mm_unpackhi_epi16(t4, t6);
  __m128i w2 = _mm_unpacklo_epi16(t5, t7), w3 = _mm_unpackhi_epi16(t5, t7);
  out[0] = _mm_unpacklo_epi32(u0, w0);
  out[1] = _mm_unpackhi_epi32(u0, w0);
  out[2] = _mm_unpacklo_epi32(u1, w1);
  out[3] = _mm_unpackhi_epi32(u1, w1);
  out[4] = _mm_unpacklo_epi32(u2, w2);
  out[5] = _mm_unpackhi_epi32(u2, w2);
  out[6] = _mm_unpacklo_epi32(u3, w3);
  out[7] = _mm_unpackhi_epi32(u3, w3);
}

}  // namespace

// Must equal MergePlanesPlain.
KERNEL void MERGE_PLANES_XMM(uint8_t* output, int32_t length, uint8_t* const* planeRows, int32_t planes,
                             int32_t planeRowBytes) {
  if (length <= 0 || !BlockDepth(planes)) return MergePlanesPlain(output, length, planeRows, planes, planeRowBytes);
  int64_t fitting = length / planes;
  int32_t groups = static_cast<int32_t>(fitting < planeRowBytes ? fitting : planeRowBytes);
  const uint8_t* rows[32][8];
  int32_t chunks = ChunkRows(planeRows, planes, rows);
  __m128i bytes[32][8];
  int32_t k = 0;
  for (; k + 16 <= groups; k += 16) {
    for (int32_t c = 0; c < chunks; ++c) PixelBytes(rows[c], k, bytes[c]);
    EmitBlock(bytes, chunks, planes, output + static_cast<int64_t>(k) * planes);
  }
  MergeRest(output, length, planeRows, planes, planeRowBytes, k);
}
