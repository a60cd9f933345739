// The module's row kernels, every variant of each: plain C++ (the reference every other
// variant is tested against, and the fallback on processors without SSE2) and the SIMD
// ones, each compiled for its instruction set alone so the module still runs on processors
// without it. Every variant gives the very bytes of the plain one. Which of them a load or a
// save runs is chosen in one place, ChooseKernels (kernel_table.h).
#pragma once

#include <stdint.h>

// ---- Planar to chunky (merge_*.cpp) ----

// The first length bytes of output receive the pixel values of the plane rows as one bit
// stream, `planes` bits per pixel, highest plane first; fill pixels included as far as the
// output reaches, the rest 0.
void MergePlanesPlain(uint8_t* output, int32_t length, uint8_t* const* planeRows, int32_t planes,
                      int32_t planeRowBytes);
void MergePlanesSse2(uint8_t* output, int32_t length, uint8_t* const* planeRows, int32_t planes,
                     int32_t planeRowBytes);
void MergePlanesSsse3(uint8_t* output, int32_t length, uint8_t* const* planeRows, int32_t planes,
                      int32_t planeRowBytes);
void MergePlanesAvx2(uint8_t* output, int32_t length, uint8_t* const* planeRows, int32_t planes,
                     int32_t planeRowBytes);
// 8 and 24 planes 512 pixels at a time through GFNI's affine transform (AVX-512 F, BW,
// VBMI); other depths as MergePlanesAvx2.
void MergePlanesAvx512(uint8_t* output, int32_t length, uint8_t* const* planeRows, int32_t planes,
                       int32_t planeRowBytes);

// ---- HAM decoding (ham_*.cpp) ----

// What HAM decoding needs of a page. The palette entries are blue, green, red, 0.
struct HamPage {
  int32_t Planes;
  int32_t Width;
  const uint8_t* Palette;
  int32_t PaletteCount;
};

// What each value keeps of the previous pixel and what it sets, pixels as red | green << 8
// | blue << 16: made once per page, in the load's own buffers.
struct HamTable {
  uint32_t Keep[256];
  uint32_t Set[256];
};
void BuildHamTable(const HamPage* page, HamTable* table);

// HAM6 (6 planes: 2 control bits, 4 data bits) or HAM8 (any other count: 2 control bits, 6
// data bits) values of the merged row to red, green, blue, pixel i at byte 3 × i of rgbRow,
// through the page's table; the bytes after the last pixel are not written.
void DecodeHamRowPlain(const HamPage* page, const HamTable* table, uint8_t* rgbRow, const uint8_t* mergedRow);
// The same with HAM8 pixels eight at a time (other plane counts the plain way).
void DecodeHamRowAvx2(const HamPage* page, const HamTable* table, uint8_t* rgbRow, const uint8_t* mergedRow);
// The same sixteen pixels at a time, rows of 5, 6 and 7 planes spread to bytes 64 values at
// a time (AVX-512 F, BW, VL and VBMI; other plane counts the plain way).
void DecodeHamRowAvx512(const HamPage* page, const HamTable* table, uint8_t* rgbRow, const uint8_t* mergedRow);

// The `planes`-bit value (at most 8 bits) that starts at bit offset i × planes of the row.
inline uint32_t FetchMergedValue(const uint8_t* row, int32_t planes, int32_t i) {
  int64_t bit = static_cast<int64_t>(i) * planes;
  const uint8_t* p = row + (bit >> 3);
  int32_t shift = static_cast<int32_t>(bit & 7);
  uint32_t word = static_cast<uint32_t>(p[0]) << 8;
  if (shift + planes > 8) word |= p[1];
  return (word >> (16 - shift - planes)) & ((1u << planes) - 1);
}

// ---- Chunky to planar (split_*.cpp) ----

// Writes the plane rows (planeRowBytes each, every byte of them) from the host row's pixels:
// the host row is one bit stream of depth-bit values, most significant bit first; a value's
// top bit goes to the highest plane. Where the host row is used up first, the rest of the
// plane rows is 0.
void SplitPlanesPlain(uint8_t** planeRows, int32_t depth, int32_t planeRowBytes, const uint8_t* hostRow,
                      int32_t hostRowLength);
void SplitPlanesSse2(uint8_t** planeRows, int32_t depth, int32_t planeRowBytes, const uint8_t* hostRow,
                     int32_t hostRowLength);
void SplitPlanesAvx2(uint8_t** planeRows, int32_t depth, int32_t planeRowBytes, const uint8_t* hostRow,
                     int32_t hostRowLength);
// 8- and 24-bit rows 512 pixels at a time through GFNI's affine transform (AVX-512 F, BW,
// VBMI); other depths as SplitPlanesAvx2.
void SplitPlanesAvx512(uint8_t** planeRows, int32_t depth, int32_t planeRowBytes, const uint8_t* hostRow,
                       int32_t hostRowLength);

// ---- ByteRun1 unpacking (byterun1_plain.cpp, unpack_*.cpp) ----

// Unpacks outputLength bytes from the available packed bytes; *used receives the bytes taken
// (a control byte that fails is not taken). 1, -9 (a run or literal passes the row's end,
// tested first) or -37 (the packed data needs more than the available bytes).
int32_t UnpackByteRun1(const uint8_t* packed, int32_t available, uint8_t* output,
                       int32_t outputLength, int32_t* used);
// The same one segment at a time with every check: the reference for the others, and the
// end of every row for them.
int32_t UnpackByteRun1Plain(const uint8_t* packed, int32_t available, uint8_t* output,
                            int32_t outputLength, int32_t* used);
// Segments stored 64 bytes at a time (128 for those longer than 64) while the input's end is
// far, into an output with UnpackOutputRoom writable bytes after it: a segment that starts
// before the output's end may store that far. What it leaves there means nothing; the
// result, *used and the output are those of the others (the output of a row that unpacks:
// after a failure its bytes mean nothing, and every caller drops the row).
enum : int32_t { UnpackOutputRoom = 128 };
int32_t UnpackByteRun1Avx2(const uint8_t* packed, int32_t available, uint8_t* output,
                           int32_t outputLength, int32_t* used);

// ---- ByteRun1 packing (byterun1_plain.cpp, pack_*.cpp) ----

// Packs length bytes into output, which must hold 2 × length + 5 bytes, and returns the
// count of bytes it produced (0 for length below 2).
int32_t PackByteRun1(const uint8_t* source, int32_t length, uint8_t* output);
// The same, with the runs and the equal pairs found 16 (SSE2) or 32 (AVX2) bytes at a time.
int32_t PackByteRun1Sse2(const uint8_t* source, int32_t length, uint8_t* output);
int32_t PackByteRun1Avx2(const uint8_t* source, int32_t length, uint8_t* output);
// The same with AVX-512 (BW, VBMI2) and BMI2: a window's segments compressed out at once.
int32_t PackByteRun1Avx512(const uint8_t* source, int32_t length, uint8_t* output);
