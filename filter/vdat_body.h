// Compression 2, the vertical word runs of Atari ST paint programs. The BODY holds one VDAT
// chunk per plane. A VDAT starts with a 16-bit count n (the count itself and the command
// bytes behind it, so n − 2 commands), then the command bytes, then 16-bit data words to the
// end of the chunk. The words it produces fill the plane a column of 16 pixels at a time,
// top to bottom, then the next column to the right. For each command, a signed byte c:
//   c < 0       the next −c data words, as they stand
//   c = 0       a data word k, then the next k data words, as they stand
//   c = 1       a data word k, then the next data word k times
//   c ≥ 2       the next data word c times
// Writers leave commands behind the last word of the plane; they are never used.
#pragma once

#include <stdint.h>

#include "Common/ilbm_records.h"

// Decodes the data of one VDAT chunk into a plane of `columns` 16-pixel columns and
// `height` rows, stored row by row (row y at byte 2 × columns × y, a big-endian word per
// column); with plane null, only counts that the commands fill such a plane. ResultSuccess, or ResultBadFile when the commands or the data words end before the plane is full, or a
// command passes the end of the plane.
int32_t DecodeVdatPlane(const uint8_t* chunk, int32_t size, uint8_t* plane, int32_t columns,
                        int32_t height);

// Reads the page's BODY from the file's current position (its first data byte), counts
// that its VDAT chunks, one per image plane, fill every plane, and only then allocates
// *planes (planeBytes each, the caller releases them) and decodes into them.
// ResultSuccess, ResultNoWorkMemory (no memory for the BODY or the planes), ResultReadFailed
// (a failed or short read) or ResultBadFile (a chunk that is not VDAT, lies outside the
// BODY or does not fill its plane).
int32_t LoadVdatPlanes(const ImageDescriptor* descriptor, int32_t file, uint8_t** planes, int32_t planeBytes);
