// Planar to chunky and HAM decoding kernels. Every variant gives the very bytes of the plain
// one; the SIMD ones are compiled for their instruction set alone, so the module still runs
// on processors without them, and are chosen with DetectInstructionSet (cpu_features.h).
#pragma once

#include <stdint.h>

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

// The variant for an instruction set from DetectInstructionSet.
void MergePlanesWith(int32_t instructionSet, uint8_t* output, int32_t length,
                     uint8_t* const* planeRows, int32_t planes, int32_t planeRowBytes);

// What HAM decoding needs of a page. The palette entries are blue, green, red, 0.
struct HamPage {
  int32_t Planes;
  int32_t Width;
  const uint8_t* Palette;
  int32_t PaletteCount;
};

// HAM6 (6 planes: 2 control bits, 4 data bits) or HAM8 (any other count: 2 control bits, 6
// data bits) values of the merged row to red, green, blue through the pixel pointers.
void DecodeHamRowPlain(const HamPage* page, uint8_t* const* pixels, const uint8_t* mergedRow);
// The same through a table of what each value keeps of the previous pixel and what it sets,
// two pixels per step.
void DecodeHamRowTable(const HamPage* page, uint8_t* const* pixels, const uint8_t* mergedRow);
// What each value keeps of the previous pixel and what it sets, pixels as red | green << 8
// | blue << 16: made once per page, in the load's own buffers.
struct HamTable {
  uint32_t Keep[256];
  uint32_t Set[256];
};
void BuildHamTable(const HamPage* page, HamTable* table);
// The same into a row of three bytes per pixel, pixel i at byte 3 × i, through the page's
// table; the bytes after the last pixel are not written.
void DecodeHamRowInto(const HamPage* page, const HamTable* table, uint8_t* rgbRow, const uint8_t* mergedRow);
// The same with the pixel chain in SSE2 registers: 32-bit builds run out of general
// registers in the plain one (31 ms against 19 ms for a 4096² HAM8 page; natively even).
void DecodeHamRowIntoSse2(const HamPage* page, const HamTable* table, uint8_t* rgbRow, const uint8_t* mergedRow);
// The variant for an instruction set from DetectInstructionSet.
void DecodeHamRowIntoWith(int32_t instructionSet, const HamPage* page, const HamTable* table, uint8_t* rgbRow,
                          const uint8_t* mergedRow);

// The `planes`-bit value (at most 8 bits) that starts at bit offset i × planes of the row.
inline uint32_t FetchMergedValue(const uint8_t* row, int32_t planes, int32_t i) {
  int64_t bit = static_cast<int64_t>(i) * planes;
  const uint8_t* p = row + (bit >> 3);
  int32_t shift = static_cast<int32_t>(bit & 7);
  uint32_t word = static_cast<uint32_t>(p[0]) << 8;
  if (shift + planes > 8) word |= p[1];
  return (word >> (16 - shift - planes)) & ((1u << planes) - 1);
}
