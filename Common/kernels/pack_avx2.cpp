// The ByteRun1 packer with AVX2: 32 neighbour compares and 32-byte copies at a time
// (pack_template.h). In 32-bit builds its windows are 32 positions, as the SSE2 packer's.
#include "kernels.h"

#include <string.h>


#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>

#define KERNEL __attribute__((target("avx2")))

namespace {

using WindowBits = uintptr_t;
constexpr int32_t kWindow = 8 * static_cast<int32_t>(sizeof(WindowBits));
constexpr bool SplitFarWindows = true;

KERNEL inline uint32_t EqualBits32(const uint8_t* source) {
  __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source));
  __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 1));
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, y)));
}

KERNEL inline uint64_t EqualBits64(const uint8_t* source) {
  return EqualBits32(source) | static_cast<uint64_t>(EqualBits32(source + 32)) << 32;
}

KERNEL inline WindowBits EqualWindow(const uint8_t* source) {
  return kWindow == 64 ? static_cast<WindowBits>(EqualBits64(source)) : EqualBits32(source);
}

KERNEL inline void CopyFarSegment(const uint8_t* from, uint8_t* to, bool longLiteral) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
  if (longLiteral) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32)));
  }
}

#include "pack_template.h"

}  // namespace

KERNEL int32_t PackByteRun1Avx2(const uint8_t* source, int32_t length, uint8_t* output) {
  return PackRow(source, length, output);
}

#else

int32_t PackByteRun1Avx2(const uint8_t* source, int32_t length, uint8_t* output) {
  return PackByteRun1(source, length, output);
}

#endif
