// The ByteRun1 packer with SSE2 compares: run ends and the next equal pair found 16 bytes
// at a time; the segments chosen are those of the plain packer.
#include "split.h"

#include <string.h>

#include "TOOLFUNC.h"

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>

#define KERNEL __attribute__((target("sse2")))

namespace {

inline int32_t TrailingZeros(uint64_t x) { return __builtin_ctzll(x); }

// Which neighbours are equal, 64 positions at a time: bit j of Bits says whether source[Base
// + j] equals the byte after it (0 where that byte is past the row). Kept from one segment
// to the next, so each byte is compared once.
struct EqualNeighbours {
  const uint8_t* Source;
  int32_t Length;
  int32_t Base;
  uint64_t Bits;
};

KERNEL inline uint64_t EqualBitsAt(const uint8_t* source, int32_t length, int32_t p) {
  uint64_t bits = 0;
  if (p + 65 <= length) {
    for (int32_t q = 0; q < 4; ++q) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + p + 16 * q));
      __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + p + 16 * q + 1));
      bits |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)))) << (16 * q);
    }
    return bits;
  }
  for (int32_t j = 0; j < 64 && p + j + 1 < length; ++j) {
    if (source[p + j] == source[p + j + 1]) bits |= uint64_t{1} << j;
  }
  return bits;
}

// The bits from position p on; *valid receives how many of them the window holds (1 to 64).
KERNEL inline uint64_t EqualFrom(EqualNeighbours* window, int32_t p, int32_t* valid) {
  if (p < window->Base || p >= window->Base + 64) {
    window->Base = p;
    window->Bits = EqualBitsAt(window->Source, window->Length, p);
  }
  int32_t shift = p - window->Base;
  *valid = 64 - shift;
  return window->Bits >> shift;
}

// Bytes from `at` that equal source[at], at least 2 (the caller saw the first pair), at most
// limit.
KERNEL inline int32_t RunLength(EqualNeighbours* window, int32_t at, int32_t limit) {
  int32_t pairs = 0;  // equal neighbours in a row from at
  while (pairs + 1 < limit) {
    int32_t valid;
    uint64_t bits = EqualFrom(window, at + pairs, &valid);
    uint64_t unequal = ~bits;
    int32_t same = unequal ? TrailingZeros(unequal) : 64;
    if (same > valid) same = valid;
    pairs += same;
    if (same < valid) break;
  }
  return pairs + 1 < limit ? pairs + 1 : limit;
}

// As LiteralLength of the plain packer: the first equal pair that may start a run (not the
// row's last two bytes), looked for no further than the longest literal allows.
KERNEL inline int32_t LiteralLength(EqualNeighbours* window, int32_t length, int32_t at) {
  int32_t left = length - at;
  int32_t lastPairStart = length - 3;
  int32_t scanEnd = at + 127 < lastPairStart ? at + 127 : lastPairStart;
  for (int32_t p = at + 1; p <= scanEnd;) {
    int32_t valid;
    uint64_t bits = EqualFrom(window, p, &valid);
    if (bits) {
      int32_t e = p + TrailingZeros(bits);
      if (e <= scanEnd) return e - at;
      break;
    }
    p += valid;
  }
  if (left <= 128) return left;
  return left == 129 ? 128 : 127;
}

// Far from the row's end, a segment whose end the neighbour bits show is written without a
// jump between run and literal: the control byte, then 16 bytes from the source, of which a
// run keeps the first. A run covers the equal pairs from `at` plus one byte, a literal stops
// before the next pair; the rules of the row's end cannot apply there. False, with nothing
// written, when the segment runs on past the window of bits.
KERNEL inline bool PackFarSegment(EqualNeighbours* window, const uint8_t* source, int32_t* at, uint8_t** out) {
  int32_t valid;
  uint64_t bits = EqualFrom(window, *at, &valid);
  uint64_t unequal = ~bits;
  uint64_t later = bits >> 1;
  int32_t runPairs = unequal ? TrailingZeros(unequal) : 64;
  int32_t literalBytes = later ? TrailingZeros(later) + 1 : 64;
  bool run = (bits & 1) != 0;
  if (run ? runPairs >= valid : literalBytes >= valid) return false;
  int32_t n = run ? runPairs + 1 : literalBytes;  // below 65: within both limits of 128
  uint8_t* to = *out;
  to[0] = static_cast<uint8_t>(run ? 1 - n : n - 1);
  memcpy(to + 1, source + *at, 16);
  if (!run && n > 16) memcpy(to + 17, source + *at + 16, static_cast<size_t>(n - 16));
  *out = to + (run ? 2 : n + 1);
  *at += n;
  return true;
}

}  // namespace

// Must equal PackByteRun1.
KERNEL int32_t PackByteRun1Sse2(const uint8_t* source, int32_t length, uint8_t* output) {
  if (length < 2) return 0;
  EqualNeighbours window{source, length, -64, 0};
  uint8_t* out = output;
  int32_t at = 0;
  while (at < length) {
    if (at + 130 <= length && PackFarSegment(&window, source, &at, &out)) continue;
    if (at == length - 1) {
      *out++ = 0;
      *out++ = source[at];
      break;
    }
    uint8_t value = source[at];
    if (source[at + 1] == value) {
      int32_t n = RunLength(&window, at, length - at < 128 ? length - at : 128);
      *out++ = static_cast<uint8_t>(1 - n);
      *out++ = value;
      at += n;
    } else {
      int32_t n = LiteralLength(&window, length, at);
      *out++ = static_cast<uint8_t>(n - 1);
      // Whole pieces of 16 while the source has them; the output has room for the surplus.
      int32_t j = 0;
      for (; j < n && at + j + 16 <= length; j += 16) memcpy(out + j, source + at + j, 16);
      for (; j < n; ++j) out[j] = source[at + j];
      out += n;
      at += n;
    }
  }
  return static_cast<int32_t>(out - output);
}

#else

int32_t PackByteRun1Sse2(const uint8_t* source, int32_t length, uint8_t* output) {
  return PackByteRun1(source, length, output);
}

#endif
