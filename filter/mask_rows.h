// The transparency of a page, row by row, for a program beside the module that shows it
// (the ilbm command): the module's own rows carry none. It is the mask plane of a masked
// page (BMHD masking 1), the genlock bits of an RGB8 or RGBN page, or the alpha element of
// a DEEP page. With the page facts of Common/page_rules this is all of the module's reading
// code such a program uses. Memory stays within a few body rows, or within one plane where
// the page's planes are stored whole (VDAT); the file is read through the kernel services.
#pragma once

#include <stdint.h>

#include "Common/buffered_io.h"
#include "Common/page_rules.h"

struct IlbmHeaderState;

struct MaskRows {
  int32_t File;
  int32_t Layout;        // how the mask is stored: interleaved rows, an ABIT plane, a VDAT chunk
  int32_t Width, Height;
  int32_t PlaneRowBytes;
  int32_t BodyRowBytes;  // interleaved rows: every plane row and the mask row
  int32_t Window;        // interleaved packed rows: the bytes within which a row must lie
  int32_t Packed;
  int32_t NextRow;
  int32_t BodyLeft;      // interleaved: BODY bytes present in the file and not yet taken
  int32_t At;            // ABIT: the file offset of the next mask row
  uint8_t* Row;          // the current body row (interleaved) or mask row (ABIT)
  uint8_t* Plane;        // VDAT: the whole mask plane, decoded
  ReadAhead Body;        // interleaved: the body bytes read ahead
  // RGB8, RGBN and DEEP: the module's own decoder of the page's pixels, its state, and a
  // row of its pixels (blue, green, red; DEEP's elements).
  IlbmHeaderState* Decoder;
  uint8_t* Pixels;
};

// Prepares the transparency rows of the page `facts` describes (FindPage gave
// PageReasonFine) in the file open as kernel handle `file`, from the body bytes the file
// holds: every row is checked before the first is handed out, so that transparency that
// cannot be read is known before any output is written. ResultSuccess; 0 when the page has
// none to read (not masked, a PBM, an RGB8 or RGBN page without a genlock bit set, a DEEP
// page without alpha, a frame of an animation, or a body that stops before its mask: the
// page is opaque);
// ResultNoWorkMemory; ResultImageTooLarge for a VDAT mask plane beyond WholePlanesLimit;
// or the row decoder's result for a row that cannot be read.
// With `readableOnly` (a program showing what a damaged page still holds), interleaved rows
// that end early give the rows before the first that cannot be read, Height lowered to them,
// in place of the decoder's result.
int32_t OpenMaskRows(MaskRows* rows, int32_t file, const PageFacts* facts, int32_t readableOnly);
// The next row's opacity into `opacity`, Width bytes, 0 clear to 255 opaque: a mask bit
// or a genlock bit gives 255 or 0, a DEEP alpha element its value. ResultSuccess, or the
// body decoder's result for a row that cannot be read.
int32_t NextOpacityRow(MaskRows* rows, uint8_t* opacity);
void CloseMaskRows(MaskRows* rows);
