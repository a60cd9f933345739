// The ByteRun1 packer with SSE2 compares: which bytes equal their successors, 64 at a time,
// and from those bits the segments of a window (pack_template.h).
#include "kernels.h"

#include <string.h>


#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>

#define KERNEL __attribute__((target("sse2")))

namespace {

// The neighbour bits of a window of segments in one register: 64 positions, or 32 where
// registers hold 32 bits.
using WindowBits = uintptr_t;
constexpr int32_t kWindow = 8 * static_cast<int32_t>(sizeof(WindowBits));
// With 8 general registers a second loop costs more than the test it saves.
constexpr bool SplitFarWindows = false;

KERNEL inline WindowBits EqualWindow(const uint8_t* source) {
  WindowBits bits = 0;
#pragma GCC unroll 4
  for (int32_t q = 0; q < kWindow / 16; ++q) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 16 * q));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 16 * q + 1));
    bits |= static_cast<WindowBits>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)))) << (16 * q);
  }
  return bits;
}

KERNEL inline uint64_t EqualBits64(const uint8_t* source) {
  uint64_t bits = 0;
#pragma GCC unroll 4
  for (int32_t q = 0; q < 4; ++q) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 16 * q));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 16 * q + 1));
    bits |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)))) << (16 * q);
  }
  return bits;
}

// 32 bytes, or 64 for a long literal; a run keeps only the first.
KERNEL inline void CopyFarSegment(const uint8_t* from, uint8_t* to, bool longLiteral) {
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), a);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), b);
  if (longLiteral) {
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32));
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 48));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 32), c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 48), d);
  }
}

#include "pack_template.h"

}  // namespace

KERNEL int32_t PackByteRun1Sse2(const uint8_t* source, int32_t length, uint8_t* output) {
  return PackRow(source, length, output);
}

#else

int32_t PackByteRun1Sse2(const uint8_t* source, int32_t length, uint8_t* output) {
  return PackByteRun1(source, length, output);
}

#endif
