// Splitting host rows into bit-planes, and ByteRun1 packing and unpacking: kernels that
// each give the very bytes of the plain one, chosen with DetectInstructionSet.
#pragma once

#include <stdint.h>

// Sets the plane bits of the host row's pixels in the zeroed plane rows (planeRowBytes
// each): the host row is one bit stream of depth-bit values, most significant bit first; a
// value's top bit goes to the highest plane. Stops when the host row or the plane rows are
// used up.
void SplitPlanesPlain(uint8_t** planeRows, int32_t depth, int32_t planeRowBytes, const uint8_t* hostRow,
                      int32_t hostRowLength);
void SplitPlanesSse2(uint8_t** planeRows, int32_t depth, int32_t planeRowBytes, const uint8_t* hostRow,
                     int32_t hostRowLength);
void SplitPlanesAvx2(uint8_t** planeRows, int32_t depth, int32_t planeRowBytes, const uint8_t* hostRow,
                     int32_t hostRowLength);
void SplitPlanesWith(int32_t instructionSet, uint8_t** planeRows, int32_t depth, int32_t planeRowBytes,
                     const uint8_t* hostRow, int32_t hostRowLength);

// ByteRun1 packing of length bytes into output (2 × length + 5 bytes), as PackByteRun1 of
// TOOLFUNC.h, with the runs and the equal pairs found 16 (SSE2) or 32 (AVX2) bytes at a
// time. PackByteRun1With takes the AVX2 one in 64-bit builds only.
int32_t PackByteRun1Sse2(const uint8_t* source, int32_t length, uint8_t* output);
int32_t PackByteRun1Avx2(const uint8_t* source, int32_t length, uint8_t* output);
int32_t PackByteRun1With(int32_t instructionSet, const uint8_t* source, int32_t length, uint8_t* output);


// ByteRun1 unpacking as UnpackByteRun1 of TOOLFUNC.h, segments stored 32 bytes at a time
// while both ends are far, the row's last bytes through a small buffer.
int32_t UnpackByteRun1Avx2(const uint8_t* packed, int32_t available, uint8_t* output,
                           int32_t outputLength, int32_t* used);
int32_t UnpackByteRun1With(int32_t instructionSet, const uint8_t* packed, int32_t available, uint8_t* output,
                           int32_t outputLength, int32_t* used);
