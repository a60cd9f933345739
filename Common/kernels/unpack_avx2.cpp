// ByteRun1 unpacking with AVX2: away from the end of the input, every segment stores whole
// pieces of 32 bytes, the surplus overwritten by the segments after it or, at the row's end,
// falling into the room the caller leaves after the output, so the row's last segments need
// neither a buffer nor checks.
//
// The address of the next control byte is what each segment waits for from the one before.
// Most segments are two bytes long (runs, and literals of one byte), so the loop jumps on
// exactly that: while the guess holds, the next address is known before the control byte
// has even been loaded. A jump on literal or run (half and half) would be guessed wrong far
// more often, and computing the step without a jump puts the load on every segment's path.
#include "kernels.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>

#define KERNEL __attribute__((target("avx2")))

namespace {

// Input every segment may read: up to 130 bytes from the control byte on. It stores up to
// UnpackOutputRoom (128) bytes.
enum : int32_t { InputRoom = 130 };

// One segment, with InputRoom bytes at in and UnpackOutputRoom bytes at out.
KERNEL inline void UnpackSegment(const uint8_t*& in, uint8_t*& out) {
  uint32_t control = in[0];
  if (static_cast<int8_t>(control - 1) < 0) {
    // Two bytes: a run (129..255) or a literal of one byte (0); both repeat the second byte.
    uint32_t count = (1 - control) & 255;
    __m256i repeated = _mm256_set1_epi8(static_cast<char>(in[1]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), repeated);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), repeated);
    if (__builtin_expect(count > 64, 0)) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64), repeated);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 96), repeated);
    }
    out += count;
    in += 2;
    return;
  }
  // A literal of 2..128 bytes, or the no-operation byte 128.
  uint32_t count = control + 1;
  uint32_t step = control + 2;
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 1)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 33)));
  if (__builtin_expect(count > 64, 0)) {
    if (control == 128) {  // no operation; its 129 is no count
      count = 0;
      step = 1;
    } else {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 65)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 96), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 97)));
    }
  }
  out += count;
  in += step;
}

}  // namespace

// Must equal UnpackByteRun1Plain, given UnpackOutputRoom bytes after the output.
KERNEL int32_t UnpackByteRun1Avx2(const uint8_t* packed, int32_t available, uint8_t* output,
                                  int32_t outputLength, int32_t* used) {
  const uint8_t* in = packed;
  uint8_t* out = output;
  if (available >= InputRoom) {
    const uint8_t* inFastEnd = packed + available - InputRoom;
    uint8_t* end = output + outputLength;
    while (in <= inFastEnd && out < end) UnpackSegment(in, out);
    // Only a faulty row has a segment that passes its end: the checked code finds the fault
    // again from the row's start.
    if (out > end) {
      in = packed;
      out = output;
    }
  }
  int32_t at = static_cast<int32_t>(in - packed);
  int32_t i = static_cast<int32_t>(out - output);
  int32_t tailUsed = 0;
  int32_t result = UnpackByteRun1Plain(packed + at, available - at, output + i, outputLength - i, &tailUsed);
  *used = at + tailUsed;
  return result;
}

#else

int32_t UnpackByteRun1Avx2(const uint8_t* packed, int32_t available, uint8_t* output,
                           int32_t outputLength, int32_t* used) {
  return UnpackByteRun1(packed, available, output, outputLength, used);
}

#endif
