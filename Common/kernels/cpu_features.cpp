// CPUID and XGETBV, read on every call.
#include "cpu_features.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

int32_t InstructionSetFromFeatures(uint32_t leaf1Ecx, uint32_t leaf1Edx, uint32_t leaf7Ebx, uint32_t xcr0Low) {
  if (!(leaf1Edx & (1u << 26))) return InstructionSetPlain;  // SSE2
  bool avx = (leaf1Ecx & (1u << 27)) && (leaf1Ecx & (1u << 28));  // OSXSAVE and AVX
  bool osSavesAvx = avx && (xcr0Low & 6u) == 6u;                   // XMM and YMM state
  if (osSavesAvx && (leaf7Ebx & (1u << 5))) return InstructionSetAvx2;
  return (leaf1Ecx & (1u << 9)) ? InstructionSetSsse3 : InstructionSetSse2;
}

#if defined(__i386__) || defined(__x86_64__)

int32_t DetectInstructionSet() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return InstructionSetPlain;
  uint32_t leaf1Ecx = c, leaf1Edx = d, leaf7Ebx = 0, xcr0Low = 0;
  // XGETBV faults where the operating system has not enabled it (OSXSAVE clear).
  if (leaf1Ecx & (1u << 27)) {
    unsigned high;
    __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(high) : "c"(0));
  }
  if (__get_cpuid_max(0, nullptr) >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    leaf7Ebx = b;
  }
  return InstructionSetFromFeatures(leaf1Ecx, leaf1Edx, leaf7Ebx, xcr0Low);
}

#else

int32_t DetectInstructionSet() { return InstructionSetPlain; }

#endif
