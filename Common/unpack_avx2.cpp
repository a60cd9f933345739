// ByteRun1 unpacking with AVX2: away from the ends of the row and of the input, every
// segment stores 32 bytes of either its literal or its repeated byte, chosen by a blend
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
    int32_t n = static_cast<int8_t>(in[0]);
    __m256i literal = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 1));
    __m256i repeated = _mm256_set1_epi8(static_cast<char>(in[1]));
    __m256i isRun = _mm256_set1_epi8(static_cast<char>(n >> 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_blendv_epi8(literal, repeated, isRun));
    int32_t count = n >= 0 ? n + 1 : 1 - n;
    int32_t step = n >= 0 ? n + 2 : 2;
    if (count > 32) {
      if (n == -128) {  // no operation; its 129 is no count
        count = 0;
        step = 1;
      } else {
        for (int32_t j = 32; j < count; j += 32) {
          __m256i piece = n >= 0 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 1 + j)) : repeated;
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
