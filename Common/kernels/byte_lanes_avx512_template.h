// Template: the byte exchanges between eight 512-bit registers shared by the AVX-512 merge
// and split (merge_avx512.cpp, split_avx512.cpp), included inside each file's anonymous
// namespace. Eight registers of one plane each (64 plane bytes) become eight registers of
// one 64-bit lane per plane byte position (the eight planes' bytes of that position), or
// back: three rounds, each exchanging one bit of the register number with one bit of the
// byte offset. GFNI's affine transform then turns each lane's 8 × 8 bit block.
//
// The including file defines first KERNEL (a target attribute with AVX-512 F, BW, VBMI and
// GFNI) and includes <immintrin.h>. It defines ByteIndex, ExchangeHalves, ExchangeQuarters,
// PlaneLanesOfPositions and PositionLanesOfPlanes.

// A byte shuffle's 64 source indices, made at compile time.
struct ByteIndex {
  alignas(64) uint8_t At[64];
};

// Registers i and i + 4 (i < 4) exchange 256-bit halves: afterwards register i holds the
// low halves of both, i + 4 the high ones. Its own inverse.
KERNEL inline void ExchangeHalves(__m512i* r) {
  #pragma GCC unroll 8
  for (int32_t i = 0; i < 4; ++i) {
    __m512i low = _mm512_shuffle_i64x2(r[i], r[i + 4], 0x44);
    __m512i high = _mm512_shuffle_i64x2(r[i], r[i + 4], 0xEE);
    r[i] = low;
    r[i + 4] = high;
  }
}

// Registers i and i + 2 (i = 0, 1, 4, 5) exchange 128-bit quarters within each half: i gets
// the even quarters of both, i + 2 the odd ones. Its own inverse.
KERNEL inline void ExchangeQuarters(__m512i* r) {
  const __m512i even = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
  const __m512i odd = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
  #pragma GCC unroll 8
  for (int32_t j = 0; j < 4; ++j) {
    int32_t i = j + (j & 2);  // 0, 1, 4, 5
    __m512i a = _mm512_permutex2var_epi64(r[i], even, r[i + 2]);
    __m512i b = _mm512_permutex2var_epi64(r[i], odd, r[i + 2]);
    r[i] = a;
    r[i + 2] = b;
  }
}

// The merge's last round. After the two above, register 2j + odd (j < 4, odd 0 or 1) holds
// in byte 32 p2 + 16 p1 + 8 h + l the byte of plane 4 p2 + 2 p1 + odd at position
// 16 j + 8 h + l of the 64. The pair becomes two registers of position lanes: lane l of the
// first (h = 0) or the second (h = 1) holds position 16 j + 8 h + l, plane 7 − b in byte b
// (the order the merge's affine transform wants).
constexpr ByteIndex PositionLanesOfPlanes(int32_t h) {
  ByteIndex index{};
  for (int32_t n = 0; n < 64; ++n) {
    int32_t lane = n >> 3, plane = 7 - (n & 7);
    index.At[n] = static_cast<uint8_t>((plane & 1) * 64 + (plane >> 2) * 32 + ((plane >> 1) & 1) * 16 + h * 8 + lane);
  }
  return index;
}

// The split's first round, the inverse of the one above for lanes holding plane b in byte b:
// from a pair of registers of position lanes, the register of the even planes (odd = 0) or
// of the odd ones.
constexpr ByteIndex PlaneLanesOfPositions(int32_t odd) {
  ByteIndex index{};
  for (int32_t n = 0; n < 64; ++n) {
    int32_t p2 = (n >> 5) & 1, p1 = (n >> 4) & 1, h = (n >> 3) & 1, lane = n & 7;
    index.At[n] = static_cast<uint8_t>(h * 64 + lane * 8 + 4 * p2 + 2 * p1 + odd);
  }
  return index;
}
