// The kernels one load or save runs: one pointer for each kernel of kernels.h, chosen by
// ChooseKernels at the call's first row and kept in its load or save state, so the module
// keeps nothing between calls.
#pragma once

#include <stdint.h>

#include "cpu_features.h"
#include "kernels.h"

struct KernelTable {
  void (*MergePlanes)(uint8_t* output, int32_t length, uint8_t* const* planeRows, int32_t planes,
                      int32_t planeRowBytes);
  void (*DecodeHamRow)(const HamPage* page, const HamTable* table, uint8_t* rgbRow, const uint8_t* mergedRow);
  // Into an output with UnpackOutputRoom bytes after it (kernels.h).
  int32_t (*UnpackByteRun1)(const uint8_t* packed, int32_t available, uint8_t* output, int32_t outputLength,
                            int32_t* used);
  void (*SplitPlanes)(uint8_t** planeRows, int32_t depth, int32_t planeRowBytes, const uint8_t* hostRow,
                      int32_t hostRowLength);
  int32_t (*PackByteRun1)(const uint8_t* source, int32_t length, uint8_t* output);
};

// For ChooseKernels: no limit beyond what the processor and the build allow.
enum : int32_t { KernelsAsDetected = 0 };

// Fills the table with the variants that pay in this build, for the instruction sets this
// processor has (DetectInstructionSet), up to `widest` (an InstructionSet value, or
// KernelsAsDetected) and up to the build's own limit (the CMake option ILBM_KERNELS).
// The exports pass KernelsAsDetected; tests and benchmarks pass each instruction set in turn
// to run whole loads and saves with the plain kernels or with one variant.
void ChooseKernels(KernelTable* table, int32_t widest);
