// ANIM deltas that place their values by offsets into a plane: operation 3 (a walk through the
// plane in words), 'd' and 'e' (runs down a column from a byte offset) and 'l' (runs of words
// from a word offset, the offsets and counts apart from the values). Each plane's data starts
// where a table at the delta's start points (0: the plane stays). A run of one value may set
// at most as many items as its plane has bytes in all, so that a frame costs its data plus a
// bounded number of writes per byte of the frame.
#include <string.h>

#include "Common/iff_format.h"
#include "host/results.h"
#include "anim_delta_parts.h"

namespace {

// A plane's data: from where the table points to the delta's end.
struct PlaneData {
  const uint8_t* at;
  const uint8_t* end;
  int64_t Left() const { return end - at; }
};

// Plane p's data by table entry `entry` (scaled by `unit` bytes); false when the entry points
// outside the delta, and *present false when it is 0.
bool PlaneDataAt(const uint8_t* delta, int32_t size, int32_t entry, uint32_t unit, PlaneData* data, bool* present) {
  uint64_t offset = static_cast<uint64_t>(BigEndian32(delta + 4 * entry)) * unit;
  *present = offset != 0;
  if (offset > static_cast<uint64_t>(size)) return false;
  data->at = delta + offset;
  data->end = delta + size;
  return true;
}

uint32_t Take(PlaneData* data, int width) {
  uint32_t v = 0;
  for (int i = 0; i < width; ++i) v = v << 8 | data->at[i];
  data->at += width;
  return v;
}

uint8_t* PlaneOf(const AnimPlanes* frame, int32_t p) { return frame->Planes + static_cast<int64_t>(p) * frame->PlaneBytes; }

// Puts an item at byte `column` of `count` rows from `row`, each value after the other (`step`
// bytes of values apart, 0 for one value), only the bytes within the row: an item at a row's
// end is cut there, as the vertical deltas cut a long.
void PutDownColumn(const AnimPlanes* frame, uint8_t* plane, int64_t row, int32_t column, int32_t itemWidth,
                   const uint8_t* values, int32_t step, int64_t count) {
  int32_t put = frame->RowBytes - column < itemWidth ? frame->RowBytes - column : itemWidth;
  uint8_t* at = plane + row * frame->RowBytes + column;
  for (int64_t r = 0; r < count; ++r, at += frame->RowBytes, values += step) memcpy(at, values, static_cast<size_t>(put));
}

// Operation 3, one plane's data: a list of signed words ended by -1 (0xFFFF), walking a
// position through the plane in words from its first: an offset n ≥ 0 moves n words and sets
// the word there to the word that follows; an offset n < -1 moves −n − 2 words, then a count c
// and c words follow, set one after the other from the word behind the position (which ends on
// the last of them). Operation 3 has no item width; the parameter is there for ApplyByPlane.
int32_t ApplyShortDeltaPlane(PlaneData data, uint8_t* plane, int32_t, const AnimPlanes* frame) {
  uint64_t position = 0;  // in bytes
  for (;;) {
    if (data.Left() < 2) return ResultBadFile;  // the end mark is missing
    uint32_t word = Take(&data, 2);
    if (word == 0xFFFF) break;
    int32_t offset = static_cast<int16_t>(word);
    if (data.Left() < 2) return ResultBadFile;
    if (offset >= 0) {
      position += 2 * static_cast<uint32_t>(offset);
      if (position + 2 > static_cast<uint64_t>(frame->PlaneBytes)) return ResultBadFile;
      memcpy(plane + position, data.at, 2);
      data.at += 2;
    } else {
      uint32_t count = Take(&data, 2);
      position += 2 * static_cast<uint32_t>(-offset - 2);
      if (data.Left() < 2 * static_cast<int64_t>(count)) return ResultBadFile;
      if (count == 0) continue;
      if (position + 2 * static_cast<uint64_t>(count) + 2 > static_cast<uint64_t>(frame->PlaneBytes)) return ResultBadFile;
      memcpy(plane + position + 2, data.at, 2 * static_cast<size_t>(count));
      data.at += 2 * count;
      position += 2 * static_cast<uint64_t>(count);
    }
  }
  return ResultSuccess;
}

// 'd' and 'e', one plane's data: a count of entries (a long for 'd', a word for 'e'), then the
// entries: a signed opcode of the item's width, a long byte offset into the plane (rows of
// PixelRowBytes), and items: an opcode n ≥ 0 sets n rows down from the offset to the one item
// that follows, an opcode n < 0 sets −n rows to the −n items that follow.
int32_t ApplyColumnRunPlane(PlaneData data, uint8_t* plane, int32_t itemWidth, const AnimPlanes* frame) {
  const int32_t pixelRowBytes = PixelRowBytes(frame);
  if (data.Left() < itemWidth) return ResultBadFile;
  uint32_t entries = Take(&data, itemWidth);
  int64_t sameLeft = frame->PlaneBytes;
  for (uint32_t e = 0; e < entries; ++e) {
    if (data.Left() < itemWidth + 4) return ResultBadFile;
    uint32_t opcode = Take(&data, itemWidth);
    bool unique = (opcode >> (8 * itemWidth - 1)) != 0;
    int64_t count = unique ? (itemWidth == 4 ? -static_cast<int64_t>(static_cast<int32_t>(opcode))
                                             : -static_cast<int64_t>(static_cast<int16_t>(opcode)))
                           : opcode;
    uint32_t offset = Take(&data, 4);
    if (pixelRowBytes == 0) return ResultBadFile;  // a frame of no bytes has no place to set
    int64_t row = offset / pixelRowBytes;
    int32_t column = static_cast<int32_t>(offset % pixelRowBytes);
    int64_t valueBytes = unique ? count * itemWidth : itemWidth;
    if (data.Left() < valueBytes || row + count > frame->Height) return ResultBadFile;
    if (!unique && (sameLeft -= count) < 0) return ResultBadFile;
    PutDownColumn(frame, plane, row, column, itemWidth, data.at, unique ? itemWidth : 0, count);
    data.at += valueBytes;
  }
  return ResultSuccess;
}

// The deltas whose table holds one byte offset a plane: each plane the table points into gets
// its data from there to the delta's end, in turn, until one of them fails.
int32_t ApplyByPlane(int32_t (*applyPlane)(PlaneData, uint8_t*, int32_t, const AnimPlanes*), int32_t itemWidth,
                     const uint8_t* delta, int32_t size, const AnimPlanes* frame) {
  if (size < 4 * frame->PlaneCount) return ResultBadFile;
  for (int32_t p = 0; p < frame->PlaneCount; ++p) {
    PlaneData data;
    bool present;
    if (!PlaneDataAt(delta, size, p, 1, &data, &present)) return ResultBadFile;
    if (!present) continue;
    int32_t result = applyPlane(data, PlaneOf(frame, p), itemWidth, frame);
    if (result != ResultSuccess) return result;
  }
  return ResultSuccess;
}

}  // namespace

int32_t ApplyShortDelta(const uint8_t* delta, int32_t size, const AnimPlanes* frame) {
  return ApplyByPlane(ApplyShortDeltaPlane, 0, delta, size, frame);
}

int32_t ApplyColumnRunDelta(int32_t itemWidth, const uint8_t* delta, int32_t size, const AnimPlanes* frame) {
  return ApplyByPlane(ApplyColumnRunPlane, itemWidth, delta, size, frame);
}

// 'l'. Two tables of eight longs, in words from the delta's start: plane p's values (0: the
// plane stays), then its list of ops, ended by 0xFFFF: a word offset into the plane and a
// signed count; a count n ≥ 0 sets n words to the next n values, a count n < 0 sets −n words
// to the next value. The words go down the column from the offset, or along the plane's rows
// for a frame of long data.
//
// FFmpeg reads the offsets, and steps down a column, in rows of (width + 7) / 8 bytes; where
// that is odd (a row of 1 to 8, or 17 to 24, ... pixels) a column there does not stay in its
// place and a word at an odd row cannot start at the row's first byte, so its rows cannot be
// the ones meant: here they are the plane's own rows (RowBytes), which agree with FFmpeg's
// wherever its reading holds.
int32_t ApplyWordListDelta(bool alongRows, const uint8_t* delta, int32_t size, const AnimPlanes* frame) {
  if (size < 64) return ResultBadFile;
  for (int32_t p = 0; p < frame->PlaneCount; ++p) {
    PlaneData values, ops;
    bool haveValues, haveOps;
    if (!PlaneDataAt(delta, size, p, 2, &values, &haveValues) || !PlaneDataAt(delta, size, 8 + p, 2, &ops, &haveOps)) {
      return ResultBadFile;
    }
    if (!haveValues || !haveOps) continue;
    uint8_t* plane = PlaneOf(frame, p);
    int64_t sameLeft = frame->PlaneBytes;
    for (;;) {
      if (ops.Left() < 2) return ResultBadFile;  // the end mark is missing
      uint32_t offset = Take(&ops, 2);
      if (offset == 0xFFFF) break;
      if (ops.Left() < 2) return ResultBadFile;
      int32_t count = static_cast<int16_t>(Take(&ops, 2));
      bool same = count < 0;
      int64_t words = same ? -static_cast<int64_t>(count) : count;
      if (values.Left() < (same ? 2 : 2 * words)) return ResultBadFile;
      if (same && (sameLeft -= words) < 0) return ResultBadFile;
      int64_t start = 2 * static_cast<int64_t>(offset);
      if (alongRows) {
        if (start + 2 * words > frame->PlaneBytes) return ResultBadFile;
        for (int64_t w = 0; w < words; ++w) memcpy(plane + start + 2 * w, values.at + (same ? 0 : 2 * w), 2);
      } else {
        if (frame->RowBytes == 0) return ResultBadFile;
        int64_t row = start / frame->RowBytes;
        if (row + words > frame->Height) return ResultBadFile;
        PutDownColumn(frame, plane, row, static_cast<int32_t>(start % frame->RowBytes), 2, values.at, same ? 0 : 2, words);
      }
      values.at += same ? 2 : 2 * words;
    }
  }
  return ResultSuccess;
}
