// Which of the module's kernel variants this processor and its operating system can run.
// Asked afresh by every call of an export: the module keeps no global state.
#pragma once

#include <stdint.h>

enum : int32_t {
  InstructionSetPlain = 1,  // portable C++ only
  InstructionSetSse2 = 2,
  InstructionSetSsse3 = 3,
  InstructionSetAvx2 = 4,   // only where the operating system saves the AVX registers
};

int32_t DetectInstructionSet();
