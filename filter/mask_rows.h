// The mask plane of a masked page (BMHD masking 1), row by row, for a program beside the
// module that shows a page's transparency (the ilbm command): the module's own rows carry
// none. With the page facts of Common/page_rules this is all of the module's reading code
// such a program uses. Memory stays within a few body rows, or within one plane where the
// page's planes are stored whole (VDAT); the file is read through the kernel services.
#pragma once

#include <stdint.h>

#include "Common/buffered_io.h"
#include "Common/page_rules.h"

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
};

// Prepares the mask rows of the page `facts` describes (FindPage gave PageReasonFine) in the
// file open as kernel handle `file`, from the BODY bytes the file holds: every row is
// checked before the first is handed out, so that a mask that cannot be read is known
// before any output is written. ResultSuccess; 0 when the page has no mask plane to read
// (not masked, a PBM, RGB8 or RGBN, or a body that stops before its mask: the page is opaque);
// ResultNoWorkMemory; ResultImageTooLarge for a VDAT mask plane beyond WholePlanesLimit;
// or the row decoder's result for a mask row that cannot be read.
int32_t OpenMaskRows(MaskRows* rows, int32_t file, const PageFacts* facts);
// The next row's mask bits, PlaneRowBytes bytes, most significant bit first, a set bit an
// opaque pixel. ResultSuccess, or the body decoder's result for a row that cannot be read.
int32_t NextMaskRow(MaskRows* rows, const uint8_t** mask);
void CloseMaskRows(MaskRows* rows);
