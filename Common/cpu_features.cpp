// CPUID and XGETBV, read on every call.
#include "cpu_features.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>

int32_t DetectInstructionSet() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return InstructionSetPlain;
  if (!(d & (1u << 26))) return InstructionSetPlain;  // SSE2
  bool osSavesAvx = false;
  if ((c & (1u << 27)) && (c & (1u << 28))) {  // OSXSAVE and AVX
    unsigned low, high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    osSavesAvx = (low & 6u) == 6u;  // XMM and YMM state
  }
  if (osSavesAvx && __get_cpuid_max(0, nullptr) >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    if (b & (1u << 5)) return InstructionSetAvx2;
  }
  return (c & (1u << 9)) ? InstructionSetSsse3 : InstructionSetSse2;
}

#else

int32_t DetectInstructionSet() { return InstructionSetPlain; }

#endif
