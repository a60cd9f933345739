// CPUID and XGETBV, read on every call.
#include "cpu_features.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

int32_t InstructionSetFromFeatures(uint32_t leaf1Ecx, uint32_t leaf1Edx, uint32_t leaf7Ebx, uint32_t leaf7Ecx,
                                   uint32_t xcr0Low) {
  if (!(leaf1Edx & (1u << 26))) return InstructionSetPlain;  // SSE2
  bool avx = (leaf1Ecx & (1u << 27)) && (leaf1Ecx & (1u << 28));  // OSXSAVE and AVX
  bool osSavesAvx = avx && (xcr0Low & 6u) == 6u;                   // XMM and YMM state
  // F (16), BW (30), VL (31); VBMI (ECX 1), VBMI2 (6), GFNI (8); the mask,
  // upper ZMM halves and high ZMM registers' state (XCR0 bits 5-7). The bit instructions
  // every such processor has come with the level: BMI1 (EBX 3), BMI2 (8), POPCNT (leaf 1
  // ECX 23), so its kernels may use them too.
  const uint32_t avx512Ebx = (1u << 3) | (1u << 8) | (1u << 16) | (1u << 30) | (1u << 31),
                 avx512Ecx = (1u << 1) | (1u << 6) | (1u << 8);
  bool osSavesAvx512 = osSavesAvx && (xcr0Low & 0xE0u) == 0xE0u && (leaf1Ecx & (1u << 23));
  bool avx2 = osSavesAvx && (leaf7Ebx & (1u << 5));
  if (avx2 && osSavesAvx512 && (leaf7Ebx & avx512Ebx) == avx512Ebx && (leaf7Ecx & avx512Ecx) == avx512Ecx) {
    return InstructionSetAvx512;
  }
  if (avx2) return InstructionSetAvx2;
  return (leaf1Ecx & (1u << 9)) ? InstructionSetSsse3 : InstructionSetSse2;
}

#if defined(__i386__) || defined(__x86_64__)

namespace {

// Every processor the 64-bit builds run on has CPUID; a 32-bit one has it when the ID flag
// of EFLAGS can be changed.
bool ProcessorHasCpuid() {
#if defined(__i386__)
  uint32_t changed, original;
  __asm__ volatile(
      "pushfl\n\t"
      "pushfl\n\t"
      "popl %0\n\t"
      "movl %0, %1\n\t"
      "xorl $0x200000, %0\n\t"
      "pushl %0\n\t"
      "popfl\n\t"
      "pushfl\n\t"
      "popl %0\n\t"
      "popfl"
      : "=&r"(changed), "=&r"(original));
  return ((changed ^ original) & 0x200000u) != 0;
#else
  return true;
#endif
}

}  // namespace

// Two CPUID leaves, 1 and 7, and no more: in a virtual machine each CPUID is a trip to the
// hypervisor, several microseconds, paid by every load and save. Leaf 0 (the highest leaf)
// is not needed: leaf 7 is read only where leaf 1 shows OSXSAVE, and a processor with XSAVE
// describes its state in leaf 13, so it has leaf 7; without OSXSAVE no level that reads
// leaf 7 can be chosen.
int32_t DetectInstructionSet() {
  if (!ProcessorHasCpuid()) return InstructionSetPlain;
  unsigned a, b, c, d;
  __cpuid(1, a, b, c, d);
  uint32_t leaf1Ecx = c, leaf1Edx = d, leaf7Ebx = 0, leaf7Ecx = 0, xcr0Low = 0;
  // XGETBV faults where the operating system has not enabled it (OSXSAVE clear).
  if (leaf1Ecx & (1u << 27)) {
    unsigned high;
    __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(high) : "c"(0));
    __cpuid_count(7, 0, a, b, c, d);
    leaf7Ebx = b;
    leaf7Ecx = c;
  }
  return InstructionSetFromFeatures(leaf1Ecx, leaf1Edx, leaf7Ebx, leaf7Ecx, xcr0Low);
}

#else

int32_t DetectInstructionSet() { return InstructionSetPlain; }

#endif
