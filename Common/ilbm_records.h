// The module's working records of one call: the page descriptor and the two format states.
#pragma once

#include <stdint.h>

#include "Common/kernels/kernel_table.h"
#include "host/kernel.h"
#include "host/records.h"
#include "host/results.h"
#include "buffered_io.h"
#include "iff_format.h"
#include "page_rules.h"

enum : int32_t { CompressionNameUnits = 20 };

struct LinePalettes;  // filter/line_palettes.h

struct ImageDescriptor {
  int32_t ColorOrder;
  uint16_t Width;
  uint16_t Height;
  int32_t FormatCode;
  uint32_t ImageSize;
  uint32_t SaveFlags;
  uint32_t PageNumber;
  int32_t PageCount;
  int32_t PlaneRowBytes;
  void* State;  // IlbmHeaderState when reading, IlbmWriteState when writing
  int32_t BodyOffset;
  int32_t BitsPerPixel;
  char16_t CompressionName[CompressionNameUnits];
  int32_t RowOrder;
  int32_t BodyRowBytes;
  int32_t BitmapRowBytes;
};

struct IlbmHeaderState {
  uint8_t RawBmhd[BmhdBytes];  // big-endian, as read
  int32_t CmapOffset;   // 0: no CMAP
  int32_t BodyOffset;
  int32_t CmapSize;     // raised to even
  int32_t IsHam;
  uint8_t** PlaneRows;
  uint8_t** HamPixels;
  uint8_t* HamIndexRow;
  int32_t PaletteCount;
  uint8_t* Palette;     // blue, green, red, 0
  // Forms beyond FORM ILBM and bodies that are not read row by row.
  int32_t FormType;     // FormTypeIlbm, FormTypePbm, ... (page_rules.h)
  int32_t IsEhb;        // CAMG extra half-brite (CamgExtraHalfBrite) on a page that is not HAM
  int32_t BodySize;     // data bytes of the BODY (ABIT for ACBM) as its size field says
  uint8_t* WholePlanes; // every plane row of the page, plane by plane, once decoded
  int32_t NextRow;      // the row WholePlanes delivers next
  int32_t WidestKernels;   // the limit the load's kernels are chosen with (ChooseKernels)
  KernelTable Kernels;     // chosen at the first row; null until then
  ReadAhead Body;          // body bytes read ahead of the rows, from the first row on
  // True-colour pages delivered as 24-bit rows of blue, green, red.
  int32_t IsDirectColour;  // a DCOL chunk names the fields of red, green and blue in the planes
  uint8_t DirectBits[3];   // their widths in bits
  uint8_t RunColour[3];    // RGB8 and RGBN: the colour of the run in progress, blue, green, red
  uint8_t RunGenlock;      // and its genlock bit
  uint32_t RunLeft;        // its pixels not yet delivered (RGB8, RGBN, DEEP)
  int32_t RunBodyLeft;     // body bytes not yet taken by the runs (RGB8, RGBN, DEEP)
  // FORM DEEP: chunky pixels of DeepElements bytes, decoded into the body row buffer.
  int32_t DeepCompression;
  int32_t DeepElements;
  int8_t DeepRed, DeepGreen, DeepBlue, DeepAlpha;  // the element of each; -1: none
  int16_t Tvdc[TvdcBytes / 2];
  int32_t RunLiteral;      // the run in progress copies pixels (else repeats RunPixel)
  uint8_t RunPixel[DeepElementLimit];
  // Colour registers that change from line to line (PCHG, SHAM, CTBL).
  int32_t LinePalette;        // LinePaletteNone, or the chunk that says how (Common/page_rules.h)
  int32_t LinePaletteOffset;  // its data
  int32_t LinePaletteSize;    // its data bytes the file holds
  LinePalettes* Lines;        // the registers of the row in progress; made by the load
  int32_t IsLace;             // CAMG interlace
};

// A page delivered as 24-bit rows of blue, green, red from something other than 24 planes.
inline bool IsTrueColourForm(const IlbmHeaderState* state) {
  return state->FormType == FormTypeRgb8 || state->FormType == FormTypeRgbn || state->FormType == FormTypeDeep ||
         state->IsDirectColour == 1;
}

struct IlbmWriteState {
  int32_t FormStart;
  int32_t BodyDataStart;
  int32_t WidestKernels;   // the limit the save's kernels are chosen with (ChooseKernels)
  KernelTable Kernels;     // chosen at the first row; null until then
  WriteBehind Body;        // body rows gathered for fewer, larger writes
};

inline IlbmHeaderState* HeaderState(const ImageDescriptor* descriptor) {
  return static_cast<IlbmHeaderState*>(descriptor->State);
}

inline IlbmWriteState* WriteState(const ImageDescriptor* descriptor) {
  return static_cast<IlbmWriteState*>(descriptor->State);
}

// BMHD fields the reader and decoder use (offsets inside the 20 data bytes).
inline int32_t BmhdPlaneCount(const IlbmHeaderState* state) { return state->RawBmhd[BmhdPlanesAt]; }
inline int32_t BmhdMasking(const IlbmHeaderState* state) { return state->RawBmhd[BmhdMaskingAt]; }
inline int32_t BmhdCompression(const IlbmHeaderState* state) { return state->RawBmhd[BmhdCompressionAt]; }
inline uint16_t BmhdWidth(const IlbmHeaderState* state) { return BigEndian16(state->RawBmhd + BmhdWidthAt); }
inline uint16_t BmhdHeight(const IlbmHeaderState* state) { return BigEndian16(state->RawBmhd + BmhdHeightAt); }
