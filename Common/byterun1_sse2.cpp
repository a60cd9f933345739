// The ByteRun1 packer with SSE2 compares: run ends and the next equal pair found 16 bytes
// at a time; the segments chosen are those of the plain packer.
#include "split.h"

#include <string.h>

#include "TOOLFUNC.h"

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>

#define KERNEL __attribute__((target("sse2")))

namespace {

KERNEL inline uint32_t EqualMask(const uint8_t* a, const uint8_t* b) {
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
  __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
}

// As LiteralLength of the plain packer: the first equal pair that may start a run (not the
// row's last two bytes), looked for no further than the longest literal allows.
KERNEL inline int32_t LiteralLength(const uint8_t* source, int32_t length, int32_t at) {
  int32_t left = length - at;
  int32_t lastPairStart = length - 3;
  int32_t scanEnd = at + 127 < lastPairStart ? at + 127 : lastPairStart;
  int32_t e = at + 1;
  for (; e + 16 <= scanEnd; e += 16) {
    uint32_t pairs = EqualMask(source + e, source + e + 1);
    if (pairs) return e + __builtin_ctz(pairs) - at;
  }
  for (; e <= scanEnd; ++e) {
    if (source[e] == source[e + 1]) return e - at;
  }
  if (left <= 128) return left;
  return left == 129 ? 128 : 127;
}

KERNEL inline int32_t RunLength(const uint8_t* source, int32_t limit, uint8_t value) {
  const __m128i repeated = _mm_set1_epi8(static_cast<char>(value));
  int32_t n = 2;
  for (; n + 16 <= limit; n += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + n));
    uint32_t same = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, repeated)));
    if (same != 0xFFFF) return n + __builtin_ctz(~same);
  }
  while (n < limit && source[n] == value) ++n;
  return n;
}

}  // namespace

// Must equal PackByteRun1.
KERNEL int32_t PackByteRun1Sse2(const uint8_t* source, int32_t length, uint8_t* output) {
  if (length < 2) return 0;
  uint8_t* out = output;
  int32_t at = 0;
  while (at < length) {
    if (at == length - 1) {
      *out++ = 0;
      *out++ = source[at];
      break;
    }
    uint8_t value = source[at];
    if (source[at + 1] == value) {
      int32_t n = RunLength(source + at, length - at < 128 ? length - at : 128, value);
      *out++ = static_cast<uint8_t>(1 - n);
      *out++ = value;
      at += n;
    } else {
      int32_t n = LiteralLength(source, length, at);
      *out++ = static_cast<uint8_t>(n - 1);
      memcpy(out, source + at, static_cast<size_t>(n));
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
