// The one place that chooses the module's kernels: what the processor has, capped by the
// caller and by the build, and per kernel the variants that pay in this build.
#include "kernel_table.h"

// A build made with the CMake option ILBM_KERNELS runs no kernel wider than it names, in
// its exports too: the benchmarks time the shipped module so, variant by variant.
#if !defined(ILBM_WIDEST_KERNELS)
#define ILBM_WIDEST_KERNELS InstructionSetAvx512
#endif

void ChooseKernels(KernelTable* table, int32_t widest) {
  int32_t set = DetectInstructionSet();
  if (widest != KernelsAsDetected && widest < set) set = widest;
  if (ILBM_WIDEST_KERNELS < set) set = ILBM_WIDEST_KERNELS;
  bool sse2 = set >= InstructionSetSse2, ssse3 = set >= InstructionSetSsse3, avx2 = set >= InstructionSetAvx2;
  bool avx512 = set >= InstructionSetAvx512;

  // Each variant here was timed in whole loads and saves of 4096² pages, in the native,
  // 32-bit Linux and win32 (DLL under wine) builds, and kept where it wins there beyond the
  // machine's noise (docs/performance.md); the same choice serves every build but for the
  // HAM rows.
  table->MergePlanes = avx512 ? MergePlanesAvx512 : avx2 ? MergePlanesAvx2 : ssse3 ? MergePlanesSsse3 : sse2 ? MergePlanesSse2 : MergePlanesPlain;
  // HAM rows: the AVX-512 decoder wins everywhere it runs; below it the AVX2 decoder wins by
  // about a third in 32-bit builds, where the plain one's pixel chain runs out of registers,
  // and loses by 5-6 % in 64-bit ones.
  table->DecodeHamRow = avx512                        ? DecodeHamRowAvx512
                        : avx2 && sizeof(void*) == 4 ? DecodeHamRowAvx2
                                                     : DecodeHamRowPlain;
  table->UnpackByteRun1 = avx2 ? UnpackByteRun1Avx2 : UnpackByteRun1;
  table->SplitPlanes = avx512 ? SplitPlanesAvx512 : avx2 ? SplitPlanesAvx2 : sse2 ? SplitPlanesSse2 : SplitPlanesPlain;
  // Packing: the AVX-512 packer takes 15-36 % off a save in every build (windows of 64
  // positions in 64-bit builds, of 32 in 32-bit ones).
  table->PackByteRun1 = avx512 ? PackByteRun1Avx512 : avx2 ? PackByteRun1Avx2 : sse2 ? PackByteRun1Sse2 : PackByteRun1;
}
