// The ByteRun1 packer with AVX-512: the segments of a window of 64 bytes (32 in 32-bit
// builds, whose masks are 32 bits) made without a loop over them. The window's neighbour
// compares give the segment starts (as in pack_template.h); the starts and ends compressed
// into lists give every control byte at once; each control byte, expanded back to its
// segment's first position, is interleaved with the window's bytes, and one compress keeps
// the control bytes of the segments and the bytes they carry (a run its first, a literal
// all of them). The segments chosen are those of the plain packer, PackByteRun1. The row's
// last bytes are read with masked loads, so no byte loop is left near its end. Rows of up
// to 8192 bytes have their segment starts found first, all of them; then windows at fixed
// positions, each followed by one holding a segment start, are packed without waiting for
// one another.
#include "kernels.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>

#define KERNEL __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))

namespace {

// A window's neighbour bits in one general register.
using Bits = uintptr_t;
constexpr int32_t kWindow = 8 * static_cast<int32_t>(sizeof(Bits));

// The n lowest bits, n from 0 to the width.
inline Bits LowBits(int32_t n) { return n >= kWindow ? ~Bits{0} : (Bits{1} << n) - 1; }
inline uint64_t LowBits64(int32_t n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

inline int32_t TrailingZeros(Bits x) { return sizeof(x) == 8 ? __builtin_ctzll(x) : __builtin_ctz(static_cast<uint32_t>(x)); }
inline int32_t HighestBit(Bits x) {
  return sizeof(x) == 8 ? 63 - __builtin_clzll(x) : 31 - __builtin_clz(static_cast<uint32_t>(x));
}

// Positions 0..63 (and 63 again, so that from the second on they name each lane's next);
// the byte pairs (control at j, source byte j) for j = 0..31 (and, for the 64-bit windows,
// 32..63 below).
alignas(64) const uint8_t kPositions[65] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
    22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
    44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 63};
alignas(64) const uint8_t kPairsLow[64] = {
    0,  64,  1,  65,  2,  66,  3,  67,  4,  68,  5,  69,  6,  70,  7,  71,
    8,  72,  9,  73,  10, 74,  11, 75,  12, 76,  13, 77,  14, 78,  15, 79,
    16, 80,  17, 81,  18, 82,  19, 83,  20, 84,  21, 85,  22, 86,  23, 87,
    24, 88,  25, 89,  26, 90,  27, 91,  28, 92,  29, 93,  30, 94,  31, 95};
KERNEL inline __m512i Load(const void* p) { return _mm512_loadu_si512(p); }

// Keeps the `count` bytes of packed at `out`: one whole store where the output has room
// for it, else only those bytes.
KERNEL inline uint8_t* Put(uint8_t* out, const uint8_t* outLimit, __m512i packed, int32_t count) {
  if (__builtin_expect(out + 64 <= outLimit, 1)) {
    _mm512_storeu_si512(out, packed);
  } else {
    _mm512_mask_storeu_epi8(out, LowBits64(count), packed);
  }
  return out + count;
}

#if defined(__x86_64__)

using Window = __m512i;

alignas(64) const uint8_t kPairsHigh[64] = {
    32, 96,  33, 97,  34, 98,  35, 99,  36, 100, 37, 101, 38, 102, 39, 103,
    40, 104, 41, 105, 42, 106, 43, 107, 44, 108, 45, 109, 46, 110, 47, 111,
    48, 112, 49, 113, 50, 114, 51, 115, 52, 116, 53, 117, 54, 118, 55, 119,
    56, 120, 57, 121, 58, 122, 59, 123, 60, 124, 61, 125, 62, 126, 63, 127};

// Bit j says whether source[p + j] equals the byte after it (0 where that byte is past the
// row); *bytes receives the window's bytes from p (0 past the row). p < length.
KERNEL inline Bits EqualFrom(const uint8_t* source, int32_t length, int32_t p, Window* bytes) {
  if (p + kWindow + 1 <= length) {
    __m512i x = Load(source + p);
    *bytes = x;
    return _mm512_cmpeq_epi8_mask(x, Load(source + p + 1));
  }
  int32_t left = length - p;
  __mmask64 next = LowBits(left - 1);
  __m512i x = _mm512_maskz_loadu_epi8(LowBits(left), source + p);
  *bytes = x;
  return _mm512_mask_cmpeq_epi8_mask(next, x, _mm512_maskz_loadu_epi8(next, source + p + 1));
}

// Bit 2j of the result is bit j of even, bit 2j + 1 bit j of odd, j = 0..31.
KERNEL inline uint64_t InterleaveBits(uint32_t even, uint32_t odd) {
  return _pdep_u64(even, 0x5555555555555555ull) | _pdep_u64(odd, 0xAAAAAAAAAAAAAAAAull);
}

// Writes a window's segments: `first` marks each one's first position, `from` and `to`
// list their first positions and the positions after them, `kept` marks the bytes they
// carry (a run its first, a literal all of them); `equal` holds the window's neighbour
// bits. `high`: some segment reaches the window's second half.
KERNEL __attribute__((always_inline)) inline uint8_t* PutSegments(Window bytes, Bits equal, Bits first, Bits kept,
                                                                  __m512i from, __m512i to, bool high, uint8_t* out,
                                                                  const uint8_t* outLimit) {
  __m512i lengthLess1 = _mm512_sub_epi8(_mm512_sub_epi8(to, from), _mm512_set1_epi8(1));
  __mmask64 runs = _pext_u64(equal, first);
  // n - 1 for a literal of n bytes, 1 - n for a run.
  __m512i control = _mm512_mask_sub_epi8(lengthLess1, runs, _mm512_setzero_si512(), lengthLess1);
  __m512i controlAt = _mm512_maskz_expand_epi8(first, control);
  __m512i low = _mm512_permutex2var_epi8(controlAt, Load(kPairsLow), bytes);
  uint64_t lowKeep = InterleaveBits(static_cast<uint32_t>(first), static_cast<uint32_t>(kept));
  out = Put(out, outLimit, _mm512_maskz_compress_epi8(lowKeep, low), static_cast<int32_t>(_mm_popcnt_u64(lowKeep)));
  if (high) {
    __m512i upper = _mm512_permutex2var_epi8(controlAt, Load(kPairsHigh), bytes);
    uint64_t highKeep = InterleaveBits(static_cast<uint32_t>(first >> 32), static_cast<uint32_t>(kept >> 32));
    out = Put(out, outLimit, _mm512_maskz_compress_epi8(highKeep, upper), static_cast<int32_t>(_mm_popcnt_u64(highKeep)));
  }
  return out;
}

// The window's positions 0..63 where `marks` has a bit, in order; the lanes after them
// hold `fill`.
KERNEL inline __m512i PositionsOf(Bits marks, int32_t fill) {
  return _mm512_mask_compress_epi8(_mm512_set1_epi8(static_cast<char>(fill)), marks, Load(kPositions));
}

// Each lane of `lanes` taken from the lane after it (the last from itself). The zero-masked
// form with every lane kept: GCC 12's unmasked one starts from an undefined register and
// warns of it.
KERNEL inline __m512i NextLanes(__m512i lanes) {
  return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, Load(kPositions + 1), lanes);
}

#else

using Window = __m256i;

KERNEL inline Bits EqualFrom(const uint8_t* source, int32_t length, int32_t p, Window* bytes) {
  if (p + kWindow + 1 <= length) {
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + p));
    *bytes = x;
    return _mm256_cmpeq_epi8_mask(x, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + p + 1)));
  }
  int32_t left = length - p;
  __mmask32 next = LowBits(left - 1);
  __m256i x = _mm256_maskz_loadu_epi8(LowBits(left), source + p);
  *bytes = x;
  return _mm256_mask_cmpeq_epi8_mask(next, x, _mm256_maskz_loadu_epi8(next, source + p + 1));
}

KERNEL __attribute__((always_inline)) inline uint8_t* PutSegments(Window bytes, Bits equal, Bits first, Bits kept,
                                                                  __m256i from, __m256i to, bool, uint8_t* out,
                                                                  const uint8_t* outLimit) {
  __m256i lengthLess1 = _mm256_sub_epi8(_mm256_sub_epi8(to, from), _mm256_set1_epi8(1));
  __mmask32 runs = _pext_u32(equal, first);
  __m256i control = _mm256_mask_sub_epi8(lengthLess1, runs, _mm256_setzero_si256(), lengthLess1);
  __m256i controlAt = _mm256_maskz_expand_epi8(first, control);
  __m512i pairs = _mm512_permutex2var_epi8(_mm512_castsi256_si512(controlAt), Load(kPairsLow),
                                           _mm512_castsi256_si512(bytes));
  // The pairs' mask in halves of 16 positions each.
  uint32_t lowKeep = _pdep_u32(first & 0xFFFF, 0x55555555u) | _pdep_u32(kept & 0xFFFF, 0xAAAAAAAAu);
  uint32_t highKeep = _pdep_u32(first >> 16, 0x55555555u) | _pdep_u32(kept >> 16, 0xAAAAAAAAu);
  __mmask64 keep = _mm512_kunpackd(_cvtu32_mask32(highKeep), _cvtu32_mask32(lowKeep));
  int32_t count = _mm_popcnt_u32(lowKeep) + _mm_popcnt_u32(highKeep);
  return Put(out, outLimit, _mm512_maskz_compress_epi8(keep, pairs), count);
}

KERNEL inline __m256i PositionsOf(Bits marks, int32_t fill) {
  return _mm256_mask_compress_epi8(_mm256_set1_epi8(static_cast<char>(fill)), marks,
                                   _mm256_load_si256(reinterpret_cast<const __m256i*>(kPositions)));
}

KERNEL inline __m256i NextLanes(__m256i lanes) {
  return _mm256_maskz_permutexvar_epi8(~__mmask32{0}, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kPositions + 1)),
                                       lanes);
}

#endif

// Writes the segments that start at `at` (bit 0 of `starts`) and before `last`, the window's
// last segment start, from the window's bytes and neighbour bits.
KERNEL __attribute__((always_inline)) inline uint8_t* PackWindow(Window bytes, Bits equal, Bits starts, int32_t last,
                                                                 uint8_t* out, const uint8_t* outLimit) {
  Bits below = LowBits(last);
  Bits first = (starts & below) | 1;                     // each segment's first position
  // A run keeps its first byte, a literal every byte: the bytes after an equal pair go.
  Bits kept = ~(equal << 1) & below;
  // Each segment ends where the next starts, the last one at `last`.
  auto from = PositionsOf(first, last);
  return PutSegments(bytes, equal, first, kept, from, NextLanes(from), last > 32, out, outLimit);
}

// Writes the segments that start in the window of the row's bytes from `base` at the bits of
// `first`, the last of them ending at `nextStart` in the window after it, and the bytes
// `kept` of the window. Nothing here waits for the window before: every segment's end is
// known from the row's segment starts.
KERNEL __attribute__((always_inline)) inline uint8_t* PackWholeWindow(const uint8_t* base, Bits equal, Bits first,
                                                                      Bits kept, int32_t nextStart, uint8_t* out,
                                                                      const uint8_t* outLimit) {
#if defined(__x86_64__)
  Window bytes = Load(base);
#else
  Window bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base));
#endif
  // The segments' ends are their successors' starts, the last one's `nextStart` on: the
  // list of starts moved down one lane (a window holds fewer starts than lanes).
  auto from = PositionsOf(first, kWindow + nextStart);
  return PutSegments(bytes, equal, first, kept, from, NextLanes(from), true, out, outLimit);
}

// Up to 128 bytes from `from` to `to`.
KERNEL inline void CopyLiteral(const uint8_t* from, uint8_t* to, int32_t n) {
  __mmask64 head = LowBits64(n < 64 ? n : 64);
  _mm512_mask_storeu_epi8(to, head, _mm512_maskz_loadu_epi8(head, from));
  if (n > 64) {
    __mmask64 tail = LowBits64(n - 64);
    _mm512_mask_storeu_epi8(to + 64, tail, _mm512_maskz_loadu_epi8(tail, from + 64));
  }
}

// The window's bytes from p (0 past the row). p < length.
KERNEL inline Window WindowBytes(const uint8_t* source, int32_t length, int32_t p) {
#if defined(__x86_64__)
  return p + kWindow <= length ? Load(source + p) : _mm512_maskz_loadu_epi8(LowBits(length - p), source + p);
#else
  return p + kWindow <= length ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + p))
                               : _mm256_maskz_loadu_epi8(LowBits(length - p), source + p);
#endif
}

// A run starts at an equal pair after an unequal one; a literal after a run's last byte
// when that byte is unequal to its successor too. `equal` holds the neighbour bits,
// `before` and `beforeThat` the same bits one and two positions on.
inline Bits SegmentStarts(Bits equal, Bits before, Bits beforeThat) {
  return (equal & ~before) | (~equal & ~before & beforeThat);
}

// Rows up to this long have their neighbour bits found first, all of them, so that a
// window's bits come from two words already made rather than from compares that wait for
// the window's start (the loop's chain from one window to the next).
enum : int32_t { MaxRowOfWords = 8192, RowWords = MaxRowOfWords / kWindow + 2 };

// Must equal PackByteRun1.
KERNEL int32_t PackRow(const uint8_t* source, int32_t length, uint8_t* output) {
  if (length < 2) return 0;
  uint8_t* out = output;
  const uint8_t* outLimit = output + 2 * static_cast<intptr_t>(length) + 5;
  Bits words[RowWords];
  Bits startWords[RowWords];
  bool haveWords = length <= MaxRowOfWords;
  if (haveWords) {
    int32_t w = 0;
    for (int32_t p = 0; p < length; p += kWindow) {
      Window unused;
      words[w++] = EqualFrom(source, length, p, &unused);
    }
    words[w] = 0;
    // The row's segment starts by the rule of the windows below, none past its third last
    // byte: the segments between two of them less than 128 apart are the plain packer's.
    Bits previous = 0;
    for (int32_t i = 0; i <= w; ++i) {
      Bits e = words[i];
      startWords[i] = SegmentStarts(e, (e << 1) | (previous >> (kWindow - 1)), (e << 2) | (previous >> (kWindow - 2)));
      previous = e;
    }
    int32_t lastStart = length - 3;
    int32_t lastWord = lastStart >= 0 ? lastStart / kWindow : 0;
    startWords[lastWord] &= lastStart >= 0 ? LowBits(lastStart % kWindow + 1) : 0;
    for (int32_t i = lastWord + 1; i <= w; ++i) startWords[i] = 0;
  }
  int32_t at = 0;
  while (at < length) {
    if (haveWords) {
      // Where the next window has a segment start, every segment that starts in this one
      // ends less than 128 bytes after its start, at a start of the row's: the windows go
      // one after the other without waiting for the segments before. Not after a run's
      // last byte at `at`, whose literal takes in the literal after it.
      uint32_t k = static_cast<uint32_t>(at) / kWindow, b = static_cast<uint32_t>(at) % kWindow;
      Bits next = startWords[k + 1];
      bool afterRun = at > 0 && ((words[(at - 1) / kWindow] >> ((at - 1) % kWindow)) & 1) && !((words[k] >> b) & 1);
      if (next && !afterRun) {
        Bits carry = k ? words[k - 1] >> (kWindow - 1) : 0;
        Bits from = ~LowBits(static_cast<int32_t>(b));
        Bits first = (startWords[k] & from) | (Bits{1} << b);
        Bits kept = (~((words[k] << 1) | carry) | first) & from;
        for (;;) {
          out = PackWholeWindow(source + k * kWindow, words[k], first, kept, TrailingZeros(next), out, outLimit);
          ++k;
          Bits after = startWords[k + 1];
          if (!after) break;
          first = next;
          kept = ~((words[k] << 1) | (words[k - 1] >> (kWindow - 1))) | first;
          next = after;
        }
        // This window's segments before its last start, whose segment runs on past the
        // next window (or to the row's end), and the bytes here of the segment before them.
        int32_t base = static_cast<int32_t>(k * kWindow);
        int32_t last = HighestBit(next);
        Bits below = LowBits(last);
        Bits keptHere = ~((words[k] << 1) | (words[k - 1] >> (kWindow - 1))) & below;
        auto starts = PositionsOf(next & below, last);
        out = PutSegments(WindowBytes(source, length, base), words[k], next & below, keptHere, starts, NextLanes(starts),
                          last > 32, out, outLimit);
        at = base + last;
        continue;
      }
    }
    Window bytes;
    Bits equal;
    if (haveWords) {
      bytes = WindowBytes(source, length, at);
      uint32_t w = static_cast<uint32_t>(at) / kWindow, b = static_cast<uint32_t>(at) % kWindow;
      equal = (words[w] >> b) | ((words[w + 1] << 1) << (kWindow - 1 - b));
    } else {
      equal = EqualFrom(source, length, at, &bytes);
    }
    // Segments shorter than the window are within both limits of 128; those that end
    // before the row's last three bytes are beyond the rules of the row's end.
    Bits starts = SegmentStarts(equal, equal << 1, equal << 2);
    Bits rest = starts & ~Bits{1};
    int32_t lastEnd = length - 3 - at;
    if (lastEnd < kWindow - 1) rest &= lastEnd >= 0 ? LowBits(lastEnd + 1) : 0;
    if (rest) {
      int32_t last = HighestBit(rest);
      out = PackWindow(bytes, equal, starts, last, out, outLimit);
      at += last;
      continue;
    }
    // The segment at `at` runs on past the window, or the row's end is near: one segment,
    // by the rules of the plain packer.
    if (at == length - 1) {
      out[0] = 0;
      out[1] = source[at];
      out += 2;
      break;
    }
    if (equal & 1) {
      int32_t limit = length - at < 128 ? length - at : 128;
      int32_t pairs = 0;
      Bits bits = equal;
      for (;;) {
        Bits unequal = ~bits;
        int32_t same = unequal ? TrailingZeros(unequal) : kWindow;
        pairs += same;
        if (same < kWindow || pairs + 1 >= limit) break;
        bits = EqualFrom(source, length, at + pairs, &bytes);
      }
      int32_t n = pairs + 1 < limit ? pairs + 1 : limit;
      out[0] = static_cast<uint8_t>(1 - n);
      out[1] = source[at];
      out += 2;
      at += n;
      continue;
    }
    // A literal: to the first equal pair that may start a run (not the row's last two
    // bytes), looked for no further than the longest literal allows.
    int32_t left = length - at;
    int32_t scanEnd = at + 127 < length - 3 ? at + 127 : length - 3;
    int32_t n = left <= 128 ? left : left == 129 ? 128 : 127;
    Bits bits = equal & ~Bits{1};
    for (int32_t base = at;;) {
      if (bits) {
        int32_t e = base + TrailingZeros(bits);
        if (e <= scanEnd) n = e - at;
        break;
      }
      base += kWindow;
      if (base > scanEnd) break;
      bits = EqualFrom(source, length, base, &bytes);
    }
    out[0] = static_cast<uint8_t>(n - 1);
    CopyLiteral(source + at, out + 1, n);
    out += n + 1;
    at += n;
  }
  return static_cast<int32_t>(out - output);
}

}  // namespace

KERNEL int32_t PackByteRun1Avx512(const uint8_t* source, int32_t length, uint8_t* output) {
  return PackRow(source, length, output);
}

#else

int32_t PackByteRun1Avx512(const uint8_t* source, int32_t length, uint8_t* output) {
  return PackByteRun1(source, length, output);
}

#endif
