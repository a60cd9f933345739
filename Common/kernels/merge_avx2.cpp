// Planar to chunky with AVX2: 32 plane bytes (256 pixels) of eight planes at a time; the
// output bytes of 8, 24 and 32 planes made from the 256-bit registers, those of other
// depths 128 pixels at a time as in the SSE2 variant.
#include "kernels.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#include <string.h>

#include <utility>

#define KERNEL __attribute__((target("avx2")))
#define PLANAR_HAS_PSHUFB 1

namespace {

#include "merge_blocks_template.h"

// Plane bytes k to k + 31 of a row; a null row reads as 0 unless the chunk is known whole.
template <bool WholeChunk>
KERNEL inline __m256i LoadRow(const uint8_t* row, int32_t k) {
  if (!WholeChunk && !row) return _mm256_setzero_si256();
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + k));
}

#include "bit_blocks_avx2_template.h"

// The pixel bytes of plane bytes k to k + 31 of eight plane rows: the low half of
// pixels[j] holds pixels 16j to 16j + 15 of the 256, the high half pixels 128 + 16j to
// 128 + 16j + 15.
template <bool WholeChunk>
KERNEL inline void PixelBytes(const uint8_t* const* rows, int32_t k, __m256i* pixels) {
  __m256i a0 = LoadRow<WholeChunk>(rows[0], k), a1 = LoadRow<WholeChunk>(rows[1], k);
  __m256i a2 = LoadRow<WholeChunk>(rows[2], k), a3 = LoadRow<WholeChunk>(rows[3], k);
  __m256i a4 = LoadRow<WholeChunk>(rows[4], k), a5 = LoadRow<WholeChunk>(rows[5], k);
  __m256i a6 = LoadRow<WholeChunk>(rows[6], k), a7 = LoadRow<WholeChunk>(rows[7], k);
  // The 8 × 8 bit matrix of each plane byte position, one row a register, turned in three
  // exchanges: register q then holds in each byte the value of pixel 7 − q of that byte.
  const __m256i nibbles = _mm256_set1_epi8(0x0F), pairs = _mm256_set1_epi8(0x33), bits = _mm256_set1_epi8(0x55);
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
  // Interleaved until each 64-bit lane holds the eight pixels of one plane byte; the
  // unpacks work within each 128-bit half, so the halves stay two separate blocks.
  __m256i t0 = _mm256_unpacklo_epi8(a7, a6), t1 = _mm256_unpackhi_epi8(a7, a6);
  __m256i t2 = _mm256_unpacklo_epi8(a5, a4), t3 = _mm256_unpackhi_epi8(a5, a4);
  __m256i t4 = _mm256_unpacklo_epi8(a3, a2), t5 = _mm256_unpackhi_epi8(a3, a2);
  __m256i t6 = _mm256_unpacklo_epi8(a1, a0), t7 = _mm256_unpackhi_epi8(a1, a0);
  __m256i u0 = _mm256_unpacklo_epi16(t0, t2), u1 = _mm256_unpackhi_epi16(t0, t2);
  __m256i u2 = _mm256_unpacklo_epi16(t1, t3), u3 = _mm256_unpackhi_epi16(t1, t3);
  __m256i w0 = _mm256_unpacklo_epi16(t4, t6), w1 = _mm256_unpackhi_epi16(t4, t6);
  __m256i w2 = _mm256_unpacklo_epi16(t5, t7), w3 = _mm256_unpackhi_epi16(t5, t7);
  pixels[0] = _mm256_unpacklo_epi32(u0, w0);
  pixels[1] = _mm256_unpackhi_epi32(u0, w0);
  pixels[2] = _mm256_unpacklo_epi32(u1, w1);
  pixels[3] = _mm256_unpackhi_epi32(u1, w1);
  pixels[4] = _mm256_unpacklo_epi32(u2, w2);
  pixels[5] = _mm256_unpackhi_epi32(u2, w2);
  pixels[6] = _mm256_unpacklo_epi32(u3, w3);
  pixels[7] = _mm256_unpackhi_epi32(u3, w3);
}

// Three-byte pixels from three registers of pixel bytes, each half as ThreeByteVector
// does it (merge_blocks_template.h).
template <int32_t Q, int32_t C, int32_t... N>
KERNEL inline __m256i WideThreeByteShuffle(std::integer_sequence<int32_t, N...>) {
  return _mm256_setr_epi8(ThreeByteSource(Q, C, N)..., ThreeByteSource(Q, C, N)...);
}

template <int32_t Q>
KERNEL inline __m256i WideThreeByteVector(__m256i first, __m256i second, __m256i third) {
  const std::make_integer_sequence<int32_t, 16> n;
  __m256i a = _mm256_shuffle_epi8(first, WideThreeByteShuffle<Q, 0>(n));
  __m256i b = _mm256_shuffle_epi8(second, WideThreeByteShuffle<Q, 1>(n));
  __m256i c = _mm256_shuffle_epi8(third, WideThreeByteShuffle<Q, 2>(n));
  return _mm256_or_si256(_mm256_or_si256(a, b), c);
}

// 256 pixels of three chunks, 768 bytes: the low halves of the three vectors of j are the
// 48 bytes of pixels 16j to 16j + 15, the high halves those of pixels 128 + 16j on.
KERNEL inline void EmitThreeBytes(const __m256i (*pixels)[8], uint8_t* out) {
  for (int32_t j = 0; j < 8; ++j) {
    __m256i v0 = WideThreeByteVector<0>(pixels[0][j], pixels[1][j], pixels[2][j]);
    __m256i v1 = WideThreeByteVector<1>(pixels[0][j], pixels[1][j], pixels[2][j]);
    __m256i v2 = WideThreeByteVector<2>(pixels[0][j], pixels[1][j], pixels[2][j]);
    __m256i* low = reinterpret_cast<__m256i*>(out + 48 * j);
    __m256i* high = reinterpret_cast<__m256i*>(out + 384 + 48 * j);
    _mm256_storeu_si256(low, _mm256_permute2x128_si256(v0, v1, 0x20));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(low + 1), _mm256_castsi256_si128(v2));
    _mm256_storeu_si256(high, _mm256_permute2x128_si256(v0, v1, 0x31));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(high + 1), _mm256_extracti128_si256(v2, 1));
  }
}

// 256 pixels of four chunks, 1024 bytes, as for three.
KERNEL inline void EmitFourBytes(const __m256i (*pixels)[8], uint8_t* out) {
  for (int32_t j = 0; j < 8; ++j) {
    __m256i lowFront = _mm256_unpacklo_epi8(pixels[0][j], pixels[1][j]);
    __m256i highFront = _mm256_unpackhi_epi8(pixels[0][j], pixels[1][j]);
    __m256i lowBack = _mm256_unpacklo_epi8(pixels[2][j], pixels[3][j]);
    __m256i highBack = _mm256_unpackhi_epi8(pixels[2][j], pixels[3][j]);
    __m256i quads[4] = {_mm256_unpacklo_epi16(lowFront, lowBack), _mm256_unpackhi_epi16(lowFront, lowBack),
                        _mm256_unpacklo_epi16(highFront, highBack), _mm256_unpackhi_epi16(highFront, highBack)};
    __m256i* low = reinterpret_cast<__m256i*>(out + 64 * j);
    __m256i* high = reinterpret_cast<__m256i*>(out + 512 + 64 * j);
    for (int32_t q = 0; q < 2; ++q) {
      _mm256_storeu_si256(low + q, _mm256_permute2x128_si256(quads[2 * q], quads[2 * q + 1], 0x20));
      _mm256_storeu_si256(high + q, _mm256_permute2x128_si256(quads[2 * q], quads[2 * q + 1], 0x31));
    }
  }
}

template <int32_t M, int32_t... N>
KERNEL inline __m256i WideOddDepthShuffle(std::integer_sequence<int32_t, N...>) {
  return _mm256_setr_epi8(OddDepthSource(M, N)..., OddDepthSource(M, N)...);
}

// 256 pixels of M bits (M = 3, 5, 6 or 7) from their pixel bytes, 32 × M bytes: the bits of
// neighbours joined in lanes of 16, 32 and 64 bits until each 64-bit lane holds its eight
// pixels' bits, then put in byte order. Each half's 2 × M bytes are stored as 16, so the
// block writes up to 16 − 2 × M bytes past its end.
template <int32_t M>
KERNEL inline void EmitOddDepth(const __m256i* pixels, uint8_t* out) {
  const __m256i lowBytes = _mm256_set1_epi16(0x00FF), lowWords = _mm256_set1_epi32(0xFFFF);
  const __m256i lowDoubles = _mm256_set1_epi64x(0xFFFFFFFF);
  const __m256i order = WideOddDepthShuffle<M>(std::make_integer_sequence<int32_t, 16>());
  __m256i packed[8];
  for (int32_t j = 0; j < 8; ++j) {
    __m256i x = pixels[j];
    x = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(x, lowBytes), M), _mm256_srli_epi16(x, 8));
    x = _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(x, lowWords), 2 * M), _mm256_srli_epi32(x, 16));
    x = _mm256_or_si256(_mm256_slli_epi64(_mm256_and_si256(x, lowDoubles), 4 * M), _mm256_srli_epi64(x, 32));
    packed[j] = _mm256_shuffle_epi8(x, order);
  }
  // The low halves hold pixels 0 to 127, the high ones 128 to 255: each store's surplus is
  // overwritten by the next.
  for (int32_t j = 0; j < 8; ++j) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * M * j), _mm256_castsi256_si128(packed[j]));
  }
  for (int32_t j = 0; j < 8; ++j) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * M + 2 * M * j), _mm256_extracti128_si256(packed[j], 1));
  }
}

// Whole blocks of 32 plane bytes of an M-plane row from plane byte k on, up to `groups`;
// where a block's surplus would pass the output's length, through a buffer. The plane
// byte after the last done.
// (Kept out of line: the merge of the common depths stays as it was without it.)
template <int32_t M>
KERNEL __attribute__((noinline)) int32_t MergeOddDepth(uint8_t* output, int32_t length, const uint8_t* const* rows, int32_t groups, int32_t k) {
  __m256i pixels[8];
  for (; k + 32 <= groups && (k + 32) * M + 16 <= length; k += 32) {
    PixelBytes<false>(rows, k, pixels);
    EmitOddDepth<M>(pixels, output + static_cast<int64_t>(k) * M);
  }
  for (; k + 32 <= groups; k += 32) {
    alignas(32) uint8_t block[32 * M + 16];
    PixelBytes<false>(rows, k, pixels);
    EmitOddDepth<M>(pixels, block);
    memcpy(output + static_cast<int64_t>(k) * M, block, 32 * M);
  }
  return k;
}

// As two blocks of 16 for EmitBlock: low[j] and high[j] hold plane bytes k + 2j and
// k + 16 + 2j with their successors.
template <bool WholeChunk>
KERNEL inline void PixelBlocks(const uint8_t* const* rows, int32_t k, __m128i* low, __m128i* high) {
  __m256i pixels[8];
  PixelBytes<WholeChunk>(rows, k, pixels);
  for (int32_t j = 0; j < 8; ++j) {
    low[j] = _mm256_castsi256_si128(pixels[j]);
    high[j] = _mm256_extracti128_si256(pixels[j], 1);
  }
}

}  // namespace

// Must equal MergePlanesPlain.
KERNEL void MergePlanesAvx2(uint8_t* output, int32_t length, uint8_t* const* planeRows, int32_t planes,
                            int32_t planeRowBytes) {
  if (length <= 0 || !BlockDepth(planes)) return MergePlanesPlain(output, length, planeRows, planes, planeRowBytes);
  int64_t fitting = length / planes;
  int32_t groups = static_cast<int32_t>(fitting < planeRowBytes ? fitting : planeRowBytes);
  const uint8_t* rows[32][8];
  int32_t chunks = ChunkRows(planeRows, planes, rows);
  __m128i low[32][8];
  __m128i high[32][8];
  int32_t k = 0;
  if (planes == 8) {
    // A pixel a byte: the pixel bytes are the output, the like halves of two registers
    // making each 32-byte store.
    for (; k + 32 <= groups; k += 32) {
      __m256i pixels[8];
      PixelBytes<true>(rows[0], k, pixels);
      __m256i* out = reinterpret_cast<__m256i*>(output + static_cast<int64_t>(k) * 8);
      for (int32_t j = 0; j < 8; j += 2) {
        _mm256_storeu_si256(out + j / 2, _mm256_permute2x128_si256(pixels[j], pixels[j + 1], 0x20));
        _mm256_storeu_si256(out + 4 + j / 2, _mm256_permute2x128_si256(pixels[j], pixels[j + 1], 0x31));
      }
    }
  }
  if (planes == 24) {
    for (; k + 32 <= groups; k += 32) {
      __m256i pixels[3][8];
      for (int32_t c = 0; c < 3; ++c) PixelBytes<true>(rows[c], k, pixels[c]);
      EmitThreeBytes(pixels, output + static_cast<int64_t>(k) * 24);
    }
  }
  if (planes == 32) {
    for (; k + 32 <= groups; k += 32) {
      __m256i pixels[4][8];
      for (int32_t c = 0; c < 4; ++c) PixelBytes<true>(rows[c], k, pixels[c]);
      EmitFourBytes(pixels, output + static_cast<int64_t>(k) * 32);
    }
  }
  // Depths that are not a whole fraction of a byte: the rest of the row's blocks.
  switch (planes) {
    case 3: k = MergeOddDepth<3>(output, length, rows[0], groups, k); break;
    case 5: k = MergeOddDepth<5>(output, length, rows[0], groups, k); break;
    case 6: k = MergeOddDepth<6>(output, length, rows[0], groups, k); break;
    case 7: k = MergeOddDepth<7>(output, length, rows[0], groups, k); break;
    default: break;
  }
  for (; k + 32 <= groups; k += 32) {
    for (int32_t c = 0; c < chunks; ++c) {
      if (planes >= 8) {
        PixelBlocks<true>(rows[c], k, low[c], high[c]);
      } else {
        PixelBlocks<false>(rows[c], k, low[c], high[c]);
      }
    }
    EmitBlock(low, chunks, planes, output + static_cast<int64_t>(k) * planes);
    EmitBlock(high, chunks, planes, output + static_cast<int64_t>(k + 16) * planes);
  }
  MergeRest(output, length, planeRows, planes, planeRowBytes, k);
}

#else

void MergePlanesAvx2(uint8_t* output, int32_t length, uint8_t* const* planeRows, int32_t planes,
                     int32_t planeRowBytes) {
  MergePlanesPlain(output, length, planeRows, planes, planeRowBytes);
}

#endif
