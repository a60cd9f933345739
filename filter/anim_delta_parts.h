// The deltas of ANIM operations beyond the vertical ones, each applied to whole planes as
// ApplyAnimDelta describes; every one is checked against its data and the frame.
#pragma once

#include <stdint.h>

#include "anim_delta.h"

int32_t ApplyShortDelta(const uint8_t* delta, int32_t size, const AnimPlanes* frame);
// 'd' (itemWidth 4) and 'e' (2).
int32_t ApplyColumnRunDelta(int32_t itemWidth, const uint8_t* delta, int32_t size, const AnimPlanes* frame);
int32_t ApplyWordListDelta(bool alongRows, const uint8_t* delta, int32_t size, const AnimPlanes* frame);
int32_t ApplyGrahamDelta(const uint8_t* delta, int32_t size, const AnimPlanes* frame);

// The bytes of a row that hold pixels, as the deltas that count them see a row: never more
// than the row has, and 0 only for a frame of no bytes.
inline int32_t PixelRowBytes(const AnimPlanes* frame) {
  int32_t bytes = frame->Width > 0 ? (frame->Width + 7) / 8 : frame->RowBytes;
  return bytes < frame->RowBytes ? bytes : frame->RowBytes;
}
