// The plain C++ planar-to-chunky merge: the fallback on processors without SSE2, and the
// reference every other variant is tested against.
#include "kernels.h"

#include <string.h>

namespace {

// The 8×8 bit matrix of 8 plane bytes (plane p in byte p of the word) turned so that byte
// 7 − i holds the value of pixel i: three exchanges of bit blocks.
inline uint64_t TransposeBits(uint64_t x) {
  uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  x ^= t ^ (t << 28);
  return x;
}

// The value of pixel i of a word from TransposeBits.
inline uint8_t PixelOf(uint64_t pixels, int32_t i) { return static_cast<uint8_t>(pixels >> (56 - 8 * i)); }

// Pixel values of the 8 pixels of plane byte k, from planes first..first+count-1 (count ≤ 8).
inline uint64_t GatherPixels(uint8_t* const* planeRows, int32_t first, int32_t count, int32_t k) {
  uint64_t matrix = 0;
  for (int32_t p = 0; p < count; ++p) matrix |= static_cast<uint64_t>(planeRows[first + p][k]) << (8 * p);
  return TransposeBits(matrix);
}

// The output of one plane byte at up to 8 planes: 8 pixels of M bits each, exactly M bytes.
template <int32_t M>
inline void MergeGroupShallow(uint8_t* const* planeRows, int32_t k, uint8_t* out) {
  uint64_t pixels = GatherPixels(planeRows, 0, M, k);
  if (M == 8) {
    for (int32_t i = 0; i < 8; ++i) out[i] = PixelOf(pixels, i);
    return;
  }
  uint64_t bits = 0;
  for (int32_t i = 0; i < 8; ++i) bits = bits << M | PixelOf(pixels, i);
  for (int32_t j = 0; j < M; ++j) out[j] = static_cast<uint8_t>(bits >> (8 * (M - 1 - j)));
}

// The same for deeper pages: planes in chunks of 8 from the top; each pixel is chunk 0's bits
// (the highest planes), then chunk 1's, and so on.
void MergeGroupDeep(uint8_t* const* planeRows, int32_t planes, int32_t k, uint8_t* out) {
  int32_t chunks = (planes + 7) / 8;
  uint64_t chunkPixels[32];
  int32_t chunkWidth[32];
  for (int32_t c = 0; c < chunks; ++c) {
    int32_t high = planes - 1 - 8 * c;
    int32_t width = high + 1 < 8 ? high + 1 : 8;
    chunkWidth[c] = width;
    chunkPixels[c] = GatherPixels(planeRows, high + 1 - width, width, k);
  }
  if (planes % 8 == 0) {
    for (int32_t i = 0; i < 8; ++i) {
      for (int32_t c = 0; c < chunks; ++c) out[i * chunks + c] = PixelOf(chunkPixels[c], i);
    }
    return;
  }
  memset(out, 0, static_cast<size_t>(planes));
  int32_t bit = 0;
  for (int32_t i = 0; i < 8; ++i) {
    for (int32_t c = 0; c < chunks; ++c) {
      uint32_t value = PixelOf(chunkPixels[c], i);
      for (int32_t b = chunkWidth[c] - 1; b >= 0; --b, ++bit) {
        if ((value >> b) & 1) out[bit >> 3] |= static_cast<uint8_t>(0x80 >> (bit & 7));
      }
    }
  }
}

inline void MergeGroup(uint8_t* const* planeRows, int32_t planes, int32_t k, uint8_t* out) {
  switch (planes) {
    case 1: MergeGroupShallow<1>(planeRows, k, out); break;
    case 2: MergeGroupShallow<2>(planeRows, k, out); break;
    case 3: MergeGroupShallow<3>(planeRows, k, out); break;
    case 4: MergeGroupShallow<4>(planeRows, k, out); break;
    case 5: MergeGroupShallow<5>(planeRows, k, out); break;
    case 6: MergeGroupShallow<6>(planeRows, k, out); break;
    case 7: MergeGroupShallow<7>(planeRows, k, out); break;
    case 8: MergeGroupShallow<8>(planeRows, k, out); break;
    default: MergeGroupDeep(planeRows, planes, k, out); break;
  }
}

// Whole groups of one row, with the plane count fixed at compile time.
template <int32_t M>
void MergeWholeGroups(uint8_t* const* planeRows, int32_t groups, uint8_t* output) {
  uint8_t* const rows[8] = {planeRows[0], M > 1 ? planeRows[1] : nullptr, M > 2 ? planeRows[2] : nullptr,
                            M > 3 ? planeRows[3] : nullptr, M > 4 ? planeRows[4] : nullptr,
                            M > 5 ? planeRows[5] : nullptr, M > 6 ? planeRows[6] : nullptr,
                            M > 7 ? planeRows[7] : nullptr};
  for (int32_t k = 0; k < groups; ++k) MergeGroupShallow<M>(rows, k, output + k * M);
}

void MergeWholeGroupsOf(uint8_t* const* planeRows, int32_t planes, int32_t groups, uint8_t* output) {
  switch (planes) {
    case 2: MergeWholeGroups<2>(planeRows, groups, output); break;
    case 3: MergeWholeGroups<3>(planeRows, groups, output); break;
    case 4: MergeWholeGroups<4>(planeRows, groups, output); break;
    case 5: MergeWholeGroups<5>(planeRows, groups, output); break;
    case 6: MergeWholeGroups<6>(planeRows, groups, output); break;
    case 7: MergeWholeGroups<7>(planeRows, groups, output); break;
    case 8: MergeWholeGroups<8>(planeRows, groups, output); break;
    default:
      for (int32_t k = 0; k < groups; ++k) MergeGroupDeep(planeRows, planes, k, output + k * planes);
      break;
  }
}

}  // namespace

void MergePlanesPlain(uint8_t* output, int32_t length, uint8_t* const* planeRows, int32_t planes,
                      int32_t planeRowBytes) {
  if (length <= 0) return;
  memset(output, 0, static_cast<size_t>(length));
  if (planes == 0) return;
  if (planes == 1) {
    memcpy(output, planeRows[0], static_cast<size_t>(planeRowBytes < length ? planeRowBytes : length));
    return;
  }
  // Groups that fit whole, then at most one cut by the end of the output.
  int64_t fitting = length / planes;
  int32_t groups = static_cast<int32_t>(fitting < planeRowBytes ? fitting : planeRowBytes);
  MergeWholeGroupsOf(planeRows, planes, groups, output);
  int64_t at = static_cast<int64_t>(groups) * planes;
  if (groups < planeRowBytes && at < length) {
    uint8_t partial[256];
    MergeGroup(planeRows, planes, groups, partial);
    memcpy(output + at, partial, static_cast<size_t>(length - at));
  }
}
