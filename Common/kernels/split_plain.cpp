// The plain C++ split of host rows into bit-planes: the fallback on processors without
// SSE2, and the reference every other variant is tested against.
#include "kernels.h"

#include <string.h>

namespace {

// Eight pixels of any depth take exactly BitsPerPixel host bytes, so the row splits into
// byte-aligned groups; group k feeds byte k of every plane row.

// Transposes an 8 × 8 bit matrix held with row 0 in the top byte: afterwards byte r (from
// the top) holds bit 7 − r of every input byte, input byte 0 in bit 7.
inline uint64_t Transpose8x8(uint64_t x) {
  uint64_t t;
  t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x = x ^ t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x = x ^ t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  x = x ^ t ^ (t << 28);
  return x;
}

inline uint64_t LoadBigEndian(const uint8_t* bytes, int32_t count) {
  uint64_t v = 0;
  for (int32_t i = 0; i < count; ++i) v = v << 8 | bytes[i];
  return v;
}

// Depths 1 to 8: the group's eight pixel values, one per byte, transposed into plane bytes.
template <int Depth>
inline void SplitGroup(uint8_t** planes, int32_t k, const uint8_t* group) {
  uint64_t pixels;
  if (Depth == 8) {
    pixels = LoadBigEndian(group, 8);
  } else {
    uint64_t bits = LoadBigEndian(group, Depth);
    pixels = 0;
    for (int j = 0; j < 8; ++j) {
      uint64_t value = (bits >> (Depth * (7 - j))) & ((1u << Depth) - 1);
      pixels |= value << (8 * (7 - j));
    }
  }
  uint64_t t = Transpose8x8(pixels);
  for (int p = 0; p < Depth; ++p) planes[p][k] |= static_cast<uint8_t>(t >> (8 * p));
}

template <int Depth>
void SplitShallow(uint8_t** planes, int32_t groups, int32_t fullGroups, const uint8_t* host,
                  int32_t hostLength) {
  int32_t k = 0;
  for (; k < fullGroups; ++k) SplitGroup<Depth>(planes, k, host + k * Depth);
  if (k < groups && k * Depth < hostLength) {
    // The host row ends inside this group: its missing bits read as 0.
    uint8_t tail[8] = {};
    for (int32_t i = k * Depth; i < hostLength; ++i) tail[i - k * Depth] = host[i];
    SplitGroup<Depth>(planes, k, tail);
  }
}

// Depths that are multiples of 8 (24 among them): byte lane c of every pixel fills planes
// Depth − 8 − 8c to Depth − 1 − 8c. Lanes is fixed for true colour so the loops unroll.
template <int FixedLanes>
inline void SplitLaneGroup(uint8_t** planes, int32_t k, const uint8_t* group, int32_t depth) {
  const int32_t lanes = FixedLanes > 0 ? FixedLanes : depth / 8;
  for (int32_t c = 0; c < lanes; ++c) {
    uint64_t x = 0;
    for (int32_t j = 0; j < 8; ++j) x = x << 8 | group[j * lanes + c];
    uint64_t t = Transpose8x8(x);
    uint8_t** lane = planes + depth - 8 - 8 * c;
    for (int p = 0; p < 8; ++p) lane[p][k] |= static_cast<uint8_t>(t >> (8 * p));
  }
}

template <int FixedLanes>
void SplitLanes(uint8_t** planes, int32_t groups, int32_t fullGroups, const uint8_t* host,
                int32_t hostLength, int32_t depth) {
  int32_t k = 0;
  for (; k < fullGroups; ++k) SplitLaneGroup<FixedLanes>(planes, k, host + k * depth, depth);
  if (k < groups && k * depth < hostLength) {
    uint8_t tail[256] = {};
    for (int32_t i = k * depth; i < hostLength; ++i) tail[i - k * depth] = host[i];
    SplitLaneGroup<FixedLanes>(planes, k, tail, depth);
  }
}

// Any other depth, bit by bit.
void SplitAnyDepth(uint8_t** planes, int32_t groups, const uint8_t* host, int32_t hostLength,
                   int32_t depth) {
  int64_t streamBits = static_cast<int64_t>(hostLength) * 8;
  int64_t bit = 0;
  for (int32_t k = 0; k < groups; ++k) {
    for (int32_t b = 7; b >= 0; --b) {
      for (int32_t p = depth - 1; p >= 0; --p, ++bit) {
        if (bit >= streamBits) return;
        if (host[bit >> 3] & (0x80 >> (bit & 7))) planes[p][k] |= static_cast<uint8_t>(1 << b);
      }
    }
  }
}

}  // namespace

void SplitPlanesPlain(uint8_t** planeRows, int32_t depth, int32_t planeRowBytes, const uint8_t* hostRow,
                      int32_t hostRowLength) {
  if (depth <= 0 || planeRowBytes <= 0) return;
  // The groups below only set bits, so the rows start at 0 here rather than in every caller:
  // the SIMD variants write whole bytes and leave this only their rows' last few bytes.
  for (int32_t p = 0; p < depth; ++p) memset(planeRows[p], 0, static_cast<size_t>(planeRowBytes));
  if (hostRowLength <= 0) return;
  int32_t fullGroups = hostRowLength / depth < planeRowBytes ? hostRowLength / depth : planeRowBytes;
  switch (depth) {
    case 1: {
      uint8_t* plane = planeRows[0];
      int32_t k = 0;
      for (; k < fullGroups; ++k) plane[k] |= hostRow[k];
      return;
    }
    case 2: return SplitShallow<2>(planeRows, planeRowBytes, fullGroups, hostRow, hostRowLength);
    case 3: return SplitShallow<3>(planeRows, planeRowBytes, fullGroups, hostRow, hostRowLength);
    case 4: return SplitShallow<4>(planeRows, planeRowBytes, fullGroups, hostRow, hostRowLength);
    case 5: return SplitShallow<5>(planeRows, planeRowBytes, fullGroups, hostRow, hostRowLength);
    case 6: return SplitShallow<6>(planeRows, planeRowBytes, fullGroups, hostRow, hostRowLength);
    case 7: return SplitShallow<7>(planeRows, planeRowBytes, fullGroups, hostRow, hostRowLength);
    case 8: return SplitShallow<8>(planeRows, planeRowBytes, fullGroups, hostRow, hostRowLength);
    case 24: return SplitLanes<3>(planeRows, planeRowBytes, fullGroups, hostRow, hostRowLength, depth);
    default:
      if (depth % 8 == 0) return SplitLanes<0>(planeRows, planeRowBytes, fullGroups, hostRow, hostRowLength, depth);
      return SplitAnyDepth(planeRows, planeRowBytes, hostRow, hostRowLength, depth);
  }
}
