// Pages whose planes are decoded whole before any row goes out: FORM ACBM (contiguous
// planes) and compression 2 (column-major VDAT chunks). Their rows come from WholePlanes in
// the header state, plane row by plane row, in the body row layout of an ILBM page.
#pragma once

#include <stdint.h>

#include "Common/ilbm_records.h"

bool PlanesComeWhole(const IlbmHeaderState* state);

// The next body row of such a page into bodyRowBuffer (its image plane rows; a mask row
// stays as it was). The first call decodes the planes from the file's current position,
// the first byte of the body data. ResultSuccess, ResultNoWorkMemory (no memory for the planes), ResultSeekFailed, ResultReadFailed or ResultBadFile (corrupt
// data, or planes too large to hold); the planes are released by FreeRowBuffers.
int32_t NextWholePlaneRow(ImageDescriptor* descriptor, int32_t file, uint8_t* bodyRowBuffer);
