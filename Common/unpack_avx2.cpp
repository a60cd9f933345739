// ByteRun1 unpacking with AVX2: away from the ends of the row and of the input, every
// segment stores 64 bytes of either its literal or its repeated byte, chosen by a blend
// rather than a jump, since literals and runs follow each other at random.
#include "split.h"

#include "TOOLFUNC.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>

#define KERNEL __attribute__((target("avx2")))

// Must equal UnpackByteRun1Plain.
KERNEL int32_t UnpackByteRun1Avx2(const uint8_t* packed, int32_t available, uint8_t* output,
                                  int32_t outputLength, int32_t* used) {
  const uint8_t* in = packed;
  uint8_t* out = output;
  // While 128 output bytes and 130 input bytes remain no segment can pass either end.
  bool roomy = available >= 130 && outputLength >= 128;
  const uint8_t* inFastEnd = roomy ? packed + available - 130 : packed;
  uint8_t* outFastEnd = roomy ? output + outputLength - 128 : output;
  while (roomy && in <= inFastEnd && out <= outFastEnd) {
    // Count and step from the control byte by masks, not by a jump on its sign: the next
    // control byte's address is the chain every segment waits on, and a mispredicted jump
    // would lengthen it many times over.
    uint32_t control = in[0];
    uint32_t runMask = 0u - (control >> 7);
    uint32_t count = control < 128 ? control + 1 : 257 - control;
    uint32_t step = control < 128 ? control + 2 : 2;
    __asm__("" : "+r"(step));
    __m256i isRun = _mm256_set1_epi8(static_cast<char>(runMask));
    __m256i repeated = _mm256_set1_epi8(static_cast<char>(in[1]));
    // Two pieces of 32 always (the 128 bytes of room hold them); the surplus is overwritten
    // by the segments after this one.
    __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 1));
    __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 33));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_blendv_epi8(first, repeated, isRun));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_blendv_epi8(second, repeated, isRun));
    if (__builtin_expect(count > 64, 0)) {
      if (control == 128) {  // no operation; its 129 is no count
        count = 0;
        step = 1;
      } else {
        for (uint32_t j = 64; j < count; j += 32) {
          __m256i piece = control < 128 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 1 + j)) : repeated;
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), piece);
        }
      }
    }
    out += count;
    in += step;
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
