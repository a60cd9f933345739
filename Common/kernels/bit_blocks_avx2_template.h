// Template: the bit-block exchange of the 8 × 8 bit transposes of the AVX2 merge and split
// (merge_avx2.cpp, split_avx2.cpp), included inside each file's anonymous namespace.
//
// The including file defines first KERNEL (the AVX2 target attribute) and includes
// <immintrin.h>. It defines SwapBitBlocks (below).

// Between two registers of bytes: the bits of *low at the positions with bit s set (s = 1,
// 2 or 4) change places with the bits of *high s positions below them. Its own inverse.
KERNEL inline void SwapBitBlocks(__m256i* low, __m256i* high, int32_t s, __m256i mask) {
  __m256i t = _mm256_and_si256(_mm256_xor_si256(_mm256_srli_epi16(*low, s), *high), mask);
  *high = _mm256_xor_si256(*high, t);
  *low = _mm256_xor_si256(*low, _mm256_slli_epi16(t, s));
}
