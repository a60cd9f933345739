// The ByteRun1 packer with SSE2 compares: which bytes equal their successors, 64 at a time,
// and from those bits the segments of a window; the segments chosen are those of the plain
// packer.
#include "split.h"

#include <string.h>

#include "TOOLFUNC.h"

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>

#define KERNEL __attribute__((target("sse2")))

namespace {

// Without a call into the compiler's library in 32-bit builds.
inline int32_t TrailingZeros(uint64_t x) {
  if (sizeof(void*) == 8) return __builtin_ctzll(x);
  uint32_t low = static_cast<uint32_t>(x);
  return low ? __builtin_ctz(low) : 32 + __builtin_ctz(static_cast<uint32_t>(x >> 32));
}

// The neighbour bits of a window of segments in one register: 64 positions, or 32 where
// registers hold 32 bits.
using WindowBits = uintptr_t;
constexpr int32_t kWindow = 8 * static_cast<int32_t>(sizeof(WindowBits));

inline int32_t LowestBit(WindowBits x) {
  return sizeof(x) == 8 ? __builtin_ctzll(x) : __builtin_ctz(static_cast<uint32_t>(x));
}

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

// Which neighbours are equal, 64 positions at a time: bit j of Bits says whether source[Base
// + j] equals the byte after it (0 where that byte is past the row). Kept from one segment
// to the next, so each byte is compared once.
struct EqualNeighbours {
  const uint8_t* Source;
  int32_t Length;
  int32_t Base;
  uint64_t Bits;
};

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

KERNEL inline uint64_t EqualBitsAt(const uint8_t* source, int32_t length, int32_t p) {
  if (p + 65 <= length) return EqualBits64(source + p);
  // Near the row's end: the last 65 bytes of the row compared at once, moved down to p; the
  // shift brings in the zeros for the pairs past the row.
  if (length >= 65) return EqualBits64(source + length - 65) >> (p - (length - 65));
  uint64_t bits = 0;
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

// Far from the row's end, every segment that starts and ends within the next window of bytes,
// found from the neighbour bits all at once rather than one after the other: a run starts
// at an equal pair after an unequal one; a run covers its pairs and the byte after them; a
// literal starts after a run's last byte when that byte is unequal to its successor too.
// Segments shorter than the window are within both limits of 128, and those that end before the
// row's last three bytes are beyond the rules of the row's end. Each segment writes its
// control byte and 32 or 64 bytes from the source, of which a run keeps the first (exactly
// its bytes near the row's end). Returns how far `at` moved: 0 when the segment at `at`
// runs on past the window, with nothing written. `equal` holds the neighbour bits from `at`
// on, 0 for pairs past the row.
KERNEL inline int32_t PackWindow(const uint8_t* source, int32_t length, int32_t at, WindowBits equal,
                                 uint8_t** out) {
  WindowBits before = equal << 1;
  WindowBits starts = (equal & ~before) | (~equal & ~before & (equal << 2));
  WindowBits rest = starts & ~WindowBits{1};
  const uint8_t* from = source + at;
  uint8_t* to = *out;
  int32_t s = 0;
  // Starts up to the row's third last byte end segments the plain packer makes too.
  int32_t lastEnd = length - 3 - at;
  if (lastEnd < kWindow - 1) rest &= (WindowBits{2} << lastEnd) - 1;
  while (rest) {
    int32_t t = LowestBit(rest);
    rest &= rest - 1;
    int32_t n = t - s;
    bool run = (equal >> s) & 1;
    to[0] = static_cast<uint8_t>(run ? 1 - n : n - 1);
    if (__builtin_expect(at + s + 64 > length, 0)) {
      // Near the row's end: exactly the segment's bytes, whole pieces of 16 where the row
      // has them.
      int32_t bytes = run ? 1 : n;
      int32_t j = 0;
      for (; j + 16 <= bytes; j += 16) memcpy(to + 1 + j, from + s + j, 16);
      for (; j < bytes; ++j) to[1 + j] = from[s + j];
      to += run ? 2 : n + 1;
      s = t;
      continue;
    }
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + s));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + s + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 1), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 17), b);
    if (!run && n > 32) {
      __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + s + 32));
      __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + s + 48));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 33), c);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 49), d);
    }
    to += run ? 2 : n + 1;
    s = t;
  }
  *out = to;
  return s;
}

}  // namespace

// Must equal PackByteRun1.
KERNEL int32_t PackByteRun1Sse2(const uint8_t* source, int32_t length, uint8_t* output) {
  if (length < 2) return 0;
  EqualNeighbours window{source, length, -64, 0};
  uint8_t* out = output;
  int32_t at = 0;
  while (at < length) {
    if (at + kWindow + 1 <= length) {
      int32_t moved = PackWindow(source, length, at, EqualWindow(source + at), &out);
      at += moved;
      if (moved > 0) continue;
    } else if (length >= kWindow + 1 && at + 3 < length) {
      // The row's last window: its last kWindow + 1 bytes compared, the bits moved down to
      // `at`, so that the pairs past the row come in as unequal.
      int32_t lastWindow = length - kWindow - 1;
      int32_t moved = PackWindow(source, length, at, EqualWindow(source + lastWindow) >> (at - lastWindow), &out);
      at += moved;
      if (moved > 0) continue;
    }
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
