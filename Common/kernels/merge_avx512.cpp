// Planar to chunky with AVX-512 and GFNI: 64 plane bytes (512 pixels) of eight planes at a
// time. The eight planes' bytes of each position are gathered into one 64-bit lane by three
// rounds of exchanges between the registers (byte_lanes_avx512_template.h), and one affine
// transform turns every lane's 8 × 8 bit block into its eight pixels at once. Rows of 8 and
// 24 planes go so; the other depths, and each row's last plane bytes, as in the AVX2 variant.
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

constexpr ByteIndex kPositionLanesLow = PositionLanesOfPlanes(0);
constexpr ByteIndex kPositionLanesHigh = PositionLanesOfPlanes(1);

// The pixel bytes of plane bytes k to k + 63 of M plane rows (lowest plane first; the
// planes above M read as 0): pixels[j] holds pixels 64 j to 64 j + 63 of the 512, in order.
template <int32_t M>
KERNEL inline void PixelBytes(const uint8_t* const* rows, int32_t k, __m512i* pixels) {
  #pragma GCC unroll 8
  for (int32_t p = 0; p < 8; ++p) pixels[p] = p < M ? _mm512_loadu_si512(rows[p] + k) : _mm512_setzero_si512();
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

// Byte n of output register q of 64 pixels of `chunks` bytes (2, 3 or 4): byte c =
// (64 q + n) mod chunks of pixel (64 q + n) / chunks, taken by a two-source shuffle from
// chunks c & 2 and (c & 2) + 1. Three bytes take the third through a one-source shuffle,
// which reads the index's low six bits.
constexpr ByteIndex ChunkByteIndex(int32_t chunks, int32_t q) {
  ByteIndex index{};
  for (int32_t n = 0; n < 64; ++n) {
    int32_t at = 64 * q + n;
    index.At[n] = static_cast<uint8_t>((at % chunks & 1) * 64 + at / chunks);
  }
  return index;
}

// The bytes of output register q that come from chunks 2 and 3.
constexpr uint64_t UpperChunksMask(int32_t chunks, int32_t q) {
  uint64_t mask = 0;
  for (int32_t n = 0; n < 64; ++n) {
    if ((64 * q + n) % chunks >= 2) mask |= uint64_t{1} << n;
  }
  return mask;
}

template <int32_t Chunks>
struct ChunkBytes {
  static constexpr ByteIndex Index[4] = {ChunkByteIndex(Chunks, 0), ChunkByteIndex(Chunks, 1),
                                         ChunkByteIndex(Chunks, 2), ChunkByteIndex(Chunks, 3)};
  static constexpr uint64_t Upper[4] = {UpperChunksMask(Chunks, 0), UpperChunksMask(Chunks, 1),
                                        UpperChunksMask(Chunks, 2), UpperChunksMask(Chunks, 3)};
};

// 64 pixels of Chunks bytes, 64 × Chunks bytes, from their bytes: chunk c's in bytes[c].
template <int32_t Chunks>
KERNEL inline void EmitChunkBytes(const __m512i* bytes, uint8_t* out) {
  #pragma GCC unroll 8
  for (int32_t q = 0; q < Chunks; ++q) {
    const __m512i index = _mm512_load_si512(ChunkBytes<Chunks>::Index[q].At);
    __m512i v = _mm512_permutex2var_epi8(bytes[0], index, bytes[1]);
    if (Chunks == 3) v = _mm512_mask_permutexvar_epi8(v, ChunkBytes<Chunks>::Upper[q], index, bytes[2]);
    if (Chunks == 4) {
      __m512i upper = _mm512_permutex2var_epi8(bytes[2], index, bytes[Chunks - 1]);
      v = _mm512_mask_blend_epi8(ChunkBytes<Chunks>::Upper[q], v, upper);
    }
    _mm512_storeu_si512(out + 64 * q, v);
  }
}

template <int32_t Chunks>
KERNEL void MergeChunks(uint8_t* output, const uint8_t* const (*chunkRows)[8], int32_t groups, int32_t* done) {
  // The row pointers in a local copy, kept in registers where they fit: a store to the
  // output could otherwise be taken to change the caller's.
  const uint8_t* rows[Chunks][8];
  for (int32_t c = 0; c < Chunks; ++c) {
    for (int32_t p = 0; p < 8; ++p) rows[c][p] = chunkRows[c][p];
  }
  int32_t k = 0;
  for (; k + 64 <= groups; k += 64) {
    __m512i pixels[Chunks][8];
    #pragma GCC unroll 8
    for (int32_t c = 0; c < Chunks; ++c) PixelBytes<8>(rows[c], k, pixels[c]);
    uint8_t* out = output + static_cast<int64_t>(k) * 8 * Chunks;
    #pragma GCC unroll 8
    for (int32_t j = 0; j < 8; ++j) {
      __m512i bytes[Chunks];
      #pragma GCC unroll 8
      for (int32_t c = 0; c < Chunks; ++c) bytes[c] = pixels[c][j];
      if (Chunks == 1) {
        _mm512_storeu_si512(out + 64 * j, bytes[0]);
      } else {
        EmitChunkBytes<Chunks>(bytes, out + 64 * Chunks * j);
      }
    }
  }
  *done = k;
}

// The bytes of each lane of M-bit pixels (the 8 M bits of its eight pixels, the first
// highest, in the lane's low bytes) put in order, highest first, lane after lane.
constexpr ByteIndex PackedOrder(int32_t m) {
  ByteIndex index{};
  for (int32_t n = 0; n < 8 * m; ++n) index.At[n] = static_cast<uint8_t>(8 * (n / m) + m - 1 - n % m);
  return index;
}

template <int32_t M>
struct Packed {
  static constexpr ByteIndex Order = PackedOrder(M);
};

// 64 pixel values of M bits (M = 2 to 7) into their 8 M bytes: neighbours joined by
// multiplies in lanes of 16, 32 and 64 bits (the first pixel of each pair the high part),
// then the lanes' bytes in order and stored under a mask, exactly 8 M bytes.
template <int32_t M>
KERNEL inline void StorePackedPixels(__m512i x, uint8_t* out) {
  if (M < 7) {
    x = _mm512_maddubs_epi16(x, _mm512_set1_epi16(static_cast<short>(0x0100 | (1 << M))));
  } else {  // 1 << 7 is not a signed byte
    x = _mm512_or_si512(_mm512_slli_epi16(_mm512_and_si512(x, _mm512_set1_epi16(0x00FF)), M), _mm512_srli_epi16(x, 8));
  }
  x = _mm512_madd_epi16(x, _mm512_set1_epi32((1 << 16) | (1 << (2 * M))));
  x = _mm512_add_epi64(_mm512_mul_epu32(x, _mm512_set1_epi64(int64_t{1} << (4 * M))), _mm512_srli_epi64(x, 32));
  x = _mm512_permutexvar_epi8(_mm512_load_si512(Packed<M>::Order.At), x);
  _mm512_mask_storeu_epi8(out, (uint64_t{1} << (8 * M)) - 1, x);
}

template <int32_t M>
KERNEL void MergeShallow(uint8_t* output, const uint8_t* const* planeRows, int32_t groups, int32_t* done) {
  const uint8_t* rows[M];
  for (int32_t p = 0; p < M; ++p) rows[p] = planeRows[p];
  int32_t k = 0;
  for (; k + 64 <= groups; k += 64) {
    __m512i pixels[8];
    PixelBytes<M>(rows, k, pixels);
    uint8_t* out = output + static_cast<int64_t>(k) * M;
    #pragma GCC unroll 8
    for (int32_t j = 0; j < 8; ++j) StorePackedPixels<M>(pixels[j], out + 8 * M * j);
  }
  *done = k;
}

}  // namespace

// Must equal MergePlanesPlain.
KERNEL void MergePlanesAvx512(uint8_t* output, int32_t length, uint8_t* const* planeRows, int32_t planes,
                              int32_t planeRowBytes) {
  bool chunked = planes == 8 || planes == 16 || planes == 24 || planes == 32;
  if (length <= 0 || !(chunked || (planes >= 2 && planes < 8))) {
    return MergePlanesAvx2(output, length, planeRows, planes, planeRowBytes);
  }
  int64_t fitting = length / planes;
  int32_t groups = static_cast<int32_t>(fitting < planeRowBytes ? fitting : planeRowBytes);
  // Chunk c: the eight planes from planes − 8 − 8c up, lowest first; chunk 0 is each
  // pixel's first byte. Fewer than 8 planes: one chunk, its planes from 0 up.
  const uint8_t* rows[4][8];
  int32_t chunks = chunked ? planes / 8 : 1;
  for (int32_t c = 0; c < chunks; ++c) {
    for (int32_t p = 0; p < 8 && p < planes; ++p) rows[c][p] = planeRows[chunked ? planes - 8 - 8 * c + p : p];
  }
  int32_t k = 0;
  switch (planes) {
    case 2: MergeShallow<2>(output, rows[0], groups, &k); break;
    case 3: MergeShallow<3>(output, rows[0], groups, &k); break;
    case 4: MergeShallow<4>(output, rows[0], groups, &k); break;
    case 5: MergeShallow<5>(output, rows[0], groups, &k); break;
    case 6: MergeShallow<6>(output, rows[0], groups, &k); break;
    case 7: MergeShallow<7>(output, rows[0], groups, &k); break;
    case 8: MergeChunks<1>(output, rows, groups, &k); break;
    case 16: MergeChunks<2>(output, rows, groups, &k); break;
    case 24: MergeChunks<3>(output, rows, groups, &k); break;
    default: MergeChunks<4>(output, rows, groups, &k); break;
  }
  if (k == 0) return MergePlanesAvx2(output, length, planeRows, planes, planeRowBytes);
  uint8_t* shifted[32];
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
