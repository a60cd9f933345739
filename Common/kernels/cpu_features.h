// Which of the module's kernel variants this processor and its operating system can run.
// Asked afresh by every call of an export: the module keeps no global state.
#pragma once

#include <stdint.h>

enum : int32_t {
  InstructionSetPlain = 1,  // portable C++ only
  InstructionSetSse2 = 2,
  InstructionSetSsse3 = 3,
  InstructionSetAvx2 = 4,   // only where the operating system saves the AVX registers
  // AVX-512 F, BW, VL, VBMI, VBMI2 and GFNI together (with BMI1, BMI2 and POPCNT), where
  // the operating system saves the mask and ZMM registers too.
  InstructionSetAvx512 = 5,
};

int32_t DetectInstructionSet();

// The choice from the feature words: CPUID leaf 1 ECX and EDX, leaf 7 EBX and ECX (0 where
// the processor has no leaf 7) and the low word of XCR0 (0 where OSXSAVE is clear).
int32_t InstructionSetFromFeatures(uint32_t leaf1Ecx, uint32_t leaf1Edx, uint32_t leaf7Ebx, uint32_t leaf7Ecx,
                                   uint32_t xcr0Low);
