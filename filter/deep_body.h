// FORM DEEP bodies: chunky pixels whose bytes are the elements the DPEL names, in its order
// (red, green, blue, alpha or others, 8 bits each), row after row without padding. The
// DGBL compression chooses the body's form: the pixels as they stand; ByteRun1 counts over
// whole pixels, a run free to cross row ends (a control byte n of 0 to 127 copies n + 1
// pixels, -1 to -127 repeats the next pixel 1 - n times, -128 is passed over); or TVDC, where
// every row holds each element's values in turn, element by element, as nibbles from the
// start of a byte: a nibble's delta in the TVDC table is added to the value (0 at each
// element row's start), and a delta of 0 repeats the value as many times as the next
// nibble + 1.
#pragma once

#include <stdint.h>

#include "Common/ilbm_records.h"

// Starts the page's pixels: the DBOD holds its BodySize bytes from the file's current position.
void StartDeepRows(IlbmHeaderState* state);

// One row of `width` pixels of DeepElements bytes each into `pixels`, through the load's
// read-ahead; a run in progress is carried in the header state to the next row.
// ResultSuccess, ResultNoWorkMemory (no read-ahead buffer), ResultReadFailed, or
// ResultBadFile when the body ends before the row is full.
int32_t DecodeDeepRow(IlbmHeaderState* state, int32_t file, uint8_t* pixels, int32_t width);

// The row's colours as blue, green, red.
void DeepRowToBgr(const IlbmHeaderState* state, const uint8_t* pixels, int32_t width, uint8_t* row);
// The row's alpha element, a byte a pixel (a page with one: DeepAlpha >= 0).
void DeepRowAlpha(const IlbmHeaderState* state, const uint8_t* pixels, int32_t width, uint8_t* alpha);
