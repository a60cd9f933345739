// Template: the body of the SIMD ByteRun1 packers (pack_sse2.cpp, pack_avx2.cpp), included
// inside the variant's anonymous namespace. The segments it chooses are those of the plain
// packer, PackByteRun1.
//
// The including file defines first:
//   KERNEL            the target attribute of every function here
//   WindowBits        the unsigned integer type of one window's neighbour bits
//   kWindow           the positions of a window: 8 × sizeof(WindowBits)
//   SplitFarWindows   constexpr bool: windows far from the row's end run a loop of their
//                     own, without the test for it
//   EqualBits64(p)    uint64_t: bit j says whether p[j] equals p[j + 1], j = 0..63 (reads
//                     65 bytes)
//   EqualWindow(p)    WindowBits: the same for the kWindow positions of a window
//   CopyFarSegment(from, to, longLiteral)
//                     copies 32 bytes, or 64 for a long literal, where the row has 64 more
// and includes <string.h> (memcpy).
//
// It defines, for the including file: PackRow(source, length, output), the packer itself,
// with the contract of PackByteRun1 (kernels.h). Its helpers (TrailingZeros, LowestBit,
// EqualNeighbours, EqualBitsAt, EqualFrom, RunLength, LiteralLength, PackWindow) are the
// variant's own.

// Without a call into the compiler's library in 32-bit builds.
inline int32_t TrailingZeros(uint64_t x) {
  if (sizeof(void*) == 8) return __builtin_ctzll(x);
  uint32_t low = static_cast<uint32_t>(x);
  return low ? __builtin_ctz(low) : 32 + __builtin_ctz(static_cast<uint32_t>(x >> 32));
}

inline int32_t LowestBit(WindowBits x) {
  return sizeof(x) == 8 ? __builtin_ctzll(x) : __builtin_ctz(static_cast<uint32_t>(x));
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
// on, 0 for pairs past the row. Inlined by force: as a call (which GCC makes of it in
// position-independent code) its results go through memory, 6 % slower.
KERNEL __attribute__((always_inline)) inline int32_t PackWindow(const uint8_t* source, int32_t length, int32_t at, WindowBits equal,
                                 uint8_t** out, uint8_t* outLimit) {
  WindowBits before = equal << 1;
  WindowBits starts = (equal & ~before) | (~equal & ~before & (equal << 2));
  WindowBits rest = starts & ~WindowBits{1};
  const uint8_t* from = source + at;
  uint8_t* to = *out;
  int32_t s = 0;
  // Starts up to the row's third last byte end segments the plain packer makes too.
  int32_t lastEnd = length - 3 - at;
  if (lastEnd < kWindow - 1) rest &= (WindowBits{2} << lastEnd) - 1;
  if (SplitFarWindows && at + kWindow + 64 <= length) {
    // Every segment of this window has 64 bytes of the row after its start.
    while (rest) {
      int32_t t = LowestBit(rest);
      rest &= rest - 1;
      int32_t n = t - s;
      bool run = (equal >> s) & 1;
      to[0] = static_cast<uint8_t>(run ? 1 - n : n - 1);
      CopyFarSegment(from + s, to + 1, !run && n > 32);
      to += run ? 2 : n + 1;
      s = t;
    }
    *out = to;
    return s;
  }
  // Near the row's end the segments copy from the row's last bytes put in a buffer with
  // room for whole pieces after them; the surplus stores stay within the output's bound.
  // (Windows of 64 only: the 32-bit builds ran slower with it, by up to 20 % under wine.)
  constexpr bool CopiesLastBytes = kWindow == 64;
  uint8_t last[kWindow + 128];
  if (CopiesLastBytes && at + kWindow + 64 > length) {
    memcpy(last, from, static_cast<size_t>(length - at));
    from = last;
  }
  while (rest) {
    int32_t t = LowestBit(rest);
    rest &= rest - 1;
    int32_t n = t - s;
    bool run = (equal >> s) & 1;
    to[0] = static_cast<uint8_t>(run ? 1 - n : n - 1);
    if (__builtin_expect(CopiesLastBytes ? to + 65 > outLimit : at + s + 64 > length, 0)) {
      // At the output's bound (or the row's end): exactly the segment's bytes.
      int32_t bytes = run ? 1 : n;
      int32_t j = 0;
      for (; j + 16 <= bytes; j += 16) memcpy(to + 1 + j, from + s + j, 16);
      for (; j < bytes; ++j) to[1 + j] = from[s + j];
      to += run ? 2 : n + 1;
      s = t;
      continue;
    }
    CopyFarSegment(from + s, to + 1, !run && n > 32);
    to += run ? 2 : n + 1;
    s = t;
  }
  *out = to;
  return s;
}

// Must equal PackByteRun1.
KERNEL inline int32_t PackRow(const uint8_t* source, int32_t length, uint8_t* output) {
  if (length < 2) return 0;
  EqualNeighbours window{source, length, -64, 0};
  uint8_t* out = output;
  uint8_t* outLimit = output + 2 * static_cast<intptr_t>(length) + 5;
  int32_t at = 0;
  while (at < length) {
    if (at + kWindow + 1 <= length) {
      WindowBits equal = EqualWindow(source + at);
      int32_t moved = PackWindow(source, length, at, equal, &out, outLimit);
      at += moved;
      if (moved > 0) continue;
      // A run through the whole window, far from the row's end: its length window by
      // window, at most 128.
      if (equal == ~WindowBits{0} && at + 128 + kWindow + 1 <= length) {
        int32_t pairs = kWindow;
        while (pairs < 127) {
          WindowBits unequal = ~EqualWindow(source + at + pairs);
          int32_t same = unequal ? LowestBit(unequal) : kWindow;
          pairs += same;
          if (same < kWindow) break;
        }
        int32_t n = pairs + 1 < 128 ? pairs + 1 : 128;
        out[0] = static_cast<uint8_t>(1 - n);
        out[1] = source[at];
        out += 2;
        at += n;
        continue;
      }
      // A literal through the whole window, far from the row's end (noise, dithering): the
      // first equal pair after it in windows of 64 compares, then its bytes in pieces of 64;
      // the rules of LiteralLength, which this skips. (Windows of 64 only, as above.)
      if (kWindow == 64 && equal == 0 && at + 256 <= length) {
        int32_t n = 127;
        for (int32_t p = at + kWindow; p <= at + 127; p += 64) {
          uint64_t bits = EqualBits64(source + p);
          if (bits) {
            int32_t e = p + TrailingZeros(bits);
            if (e - at < n) n = e - at;
            break;
          }
        }
        out[0] = static_cast<uint8_t>(n - 1);
        for (int32_t j = 0; j < n; j += 64) CopyFarSegment(source + at + j, out + 1 + j, true);
        out += n + 1;
        at += n;
        continue;
      }
    } else if (length >= kWindow + 1 && at + 3 < length) {
      // The row's last window: its last kWindow + 1 bytes compared, the bits moved down to
      // `at`, so that the pairs past the row come in as unequal.
      int32_t lastWindow = length - kWindow - 1;
      int32_t moved =
          PackWindow(source, length, at, EqualWindow(source + lastWindow) >> (at - lastWindow), &out, outLimit);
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
