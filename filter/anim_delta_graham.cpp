// ANIM operation 'J' (Eric Graham's): a list of blocks, each a type word, ended by type 0 or
// by the delta's end. Every block sets bytes of all planes at once, to its data or (when its
// XOR word is not 0) by exclusive or with it, in groups each at a byte offset:
//   type 1: XOR word, a count of rows, a count of groups; each group an offset, then for each
//           row a byte for each plane, all at the offset's column;
//   type 2: XOR word, a count of rows, of bytes, of groups; each group an offset, then for each
//           row and each plane the bytes that follow one another from the offset's column.
// A group of an odd number of data bytes is padded to a word.
//
// The offsets count the rows of a screen at least 320 pixels wide: a narrower frame stands in
// the middle of a 40-byte row, (320 − width) / 16 whole bytes in (as FFmpeg places it).
#include <string.h>

#include "Common/iff_format.h"
#include "host/results.h"
#include "anim_delta_parts.h"

namespace {

struct Reader {
  const uint8_t* at;
  const uint8_t* end;
  int64_t Left() const { return end - at; }
};

// The place of a group's offset: its row and its column in the frame's rows. False when it
// falls in the screen's margin or past the frame's row.
bool GroupPlace(const AnimPlanes* frame, uint32_t offset, int64_t* row, int32_t* column) {
  const int32_t width = frame->Width > 0 ? frame->Width : 8 * frame->RowBytes;
  const int32_t margin = width < 320 ? (320 - width) / 8 / 2 : 0;
  const int32_t screenRowBytes = margin > 0 ? 40 : PixelRowBytes(frame);
  if (screenRowBytes == 0) return false;
  *row = offset / screenRowBytes;
  *column = static_cast<int32_t>(offset % screenRowBytes) - margin;
  return *column >= 0 && *column < frame->RowBytes;
}

void PutBytes(uint8_t* at, const uint8_t* data, int32_t count, bool exclusiveOr) {
  if (!exclusiveOr) {
    memcpy(at, data, static_cast<size_t>(count));
    return;
  }
  for (int32_t i = 0; i < count; ++i) at[i] ^= data[i];
}

}  // namespace

int32_t ApplyGrahamDelta(const uint8_t* delta, int32_t size, const AnimPlanes* frame) {
  Reader in{delta, delta + size};
  const int32_t planes = frame->PlaneCount;
  while (in.Left() >= 2) {
    uint32_t type = BigEndian16(in.at);
    in.at += 2;
    if (type == 0) break;
    if (type != 1 && type != 2) return ResultBadFile;
    int headerWords = type == 1 ? 3 : 4;
    if (in.Left() < 2 * headerWords) return ResultBadFile;
    bool exclusiveOr = BigEndian16(in.at) != 0;
    uint32_t rows = BigEndian16(in.at + 2);
    uint32_t bytes = type == 1 ? 1 : BigEndian16(in.at + 4);
    uint32_t groups = BigEndian16(in.at + 2 * headerWords - 2);
    in.at += 2 * headerWords;
    // A row of a group: a run of `bytes` for each plane.
    const int64_t dataBytes = static_cast<int64_t>(rows) * planes * bytes;
    if (dataBytes == 0) return ResultBadFile;
    for (uint32_t g = 0; g < groups; ++g) {
      if (in.Left() < 2 + dataBytes) return ResultBadFile;
      int64_t row;
      int32_t column;
      if (!GroupPlace(frame, BigEndian16(in.at), &row, &column) || column + static_cast<int64_t>(bytes) > frame->RowBytes ||
          row + rows > frame->Height) {
        return ResultBadFile;
      }
      in.at += 2;
      for (uint32_t r = 0; r < rows; ++r) {
        uint8_t* at = frame->Planes + (row + r) * frame->RowBytes + column;
        for (int32_t p = 0; p < planes; ++p, in.at += bytes) {
          PutBytes(at + static_cast<int64_t>(p) * frame->PlaneBytes, in.at, static_cast<int32_t>(bytes), exclusiveOr);
        }
      }
      if ((dataBytes & 1) && in.Left() > 0) ++in.at;
    }
  }
  return ResultSuccess;
}
