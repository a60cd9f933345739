// Vertical deltas of ANIM frames, applied column by column to whole planes, and the choice
// among all the operations. Every op is checked against its stream and the column's rows, so
// a frame costs its data plus at most one write per pixel byte, whatever the ops say.
#include "anim_delta.h"

#include <string.h>

#include "Common/iff_format.h"
#include "host/results.h"
#include "anim_delta_parts.h"

namespace {

// A delta's stream of one plane: from a pointer of the delta's table to the delta's end.
struct DeltaStream {
  const uint8_t* at;
  const uint8_t* end;
};

template <int Width>
inline bool Take(DeltaStream* stream, uint32_t* value) {
  if (stream->end - stream->at < Width) return false;
  uint32_t v = 0;
  for (int i = 0; i < Width; ++i) v = v << 8 | stream->at[i];
  stream->at += Width;
  *value = v;
  return true;
}

// One plane of a vertical delta: OpWidth bytes per op count, op and same count (they come
// from `ops`), ItemWidth bytes per column and value (they come from `values`, which may be
// the same stream).
template <int OpWidth, int ItemWidth>
int32_t DecodeVerticalPlane(DeltaStream* ops, DeltaStream* values, uint8_t* plane, const AnimPlanes* frame) {
  const uint32_t uniqueBit = 1u << (8 * OpWidth - 1);
  const int32_t rowBytes = frame->RowBytes;
  const int32_t columns = (rowBytes + ItemWidth - 1) / ItemWidth;
  for (int32_t c = 0; c < columns; ++c) {
    const int32_t put = rowBytes - c * ItemWidth < ItemWidth ? rowBytes - c * ItemWidth : ItemWidth;
    uint8_t* at = plane + c * ItemWidth;
    uint32_t rowsLeft = static_cast<uint32_t>(frame->Height);
    uint32_t opCount;
    if (!Take<OpWidth>(ops, &opCount)) return ResultBadFile;
    // Every op takes at least one item of its stream, so a count the stream cannot hold
    // ends at the stream's end.
    for (uint32_t o = 0; o < opCount; ++o) {
      uint32_t op;
      if (!Take<OpWidth>(ops, &op)) return ResultBadFile;
      if (op == 0) {
        uint32_t count;
        if (!Take<OpWidth>(ops, &count) || count > rowsLeft) return ResultBadFile;
        if (values->end - values->at < ItemWidth) return ResultBadFile;
        const uint8_t* value = values->at;
        values->at += ItemWidth;
        for (uint32_t r = 0; r < count; ++r, at += rowBytes) memcpy(at, value, static_cast<size_t>(put));
        rowsLeft -= count;
      } else if (op & uniqueBit) {
        uint32_t count = op & ~uniqueBit;
        if (count > rowsLeft) return ResultBadFile;
        if (static_cast<uint64_t>(values->end - values->at) < static_cast<uint64_t>(count) * ItemWidth) {
          return ResultBadFile;
        }
        for (uint32_t r = 0; r < count; ++r, at += rowBytes, values->at += ItemWidth) {
          memcpy(at, values->at, static_cast<size_t>(put));
        }
        rowsLeft -= count;
      } else {
        if (op > rowsLeft) return ResultBadFile;
        at += static_cast<int64_t>(op) * rowBytes;
        rowsLeft -= op;
      }
    }
  }
  return ResultSuccess;
}

// The stream a table entry points to; false when it points outside the delta.
bool StreamAt(const uint8_t* delta, int32_t size, uint32_t offset, DeltaStream* stream) {
  if (offset > static_cast<uint32_t>(size)) return false;
  stream->at = delta + offset;
  stream->end = delta + size;
  return true;
}

// Operations 5 and 8: a table of one pointer per plane (0: the plane stays), each to a
// stream of ops and values.
template <int OpWidth, int ItemWidth>
int32_t ApplyOneStreamDelta(const uint8_t* delta, int32_t size, const AnimPlanes* frame) {
  if (size < 4 * frame->PlaneCount) return ResultBadFile;
  for (int32_t p = 0; p < frame->PlaneCount; ++p) {
    uint32_t offset = BigEndian32(delta + 4 * p);
    if (offset == 0) continue;
    DeltaStream stream;
    if (!StreamAt(delta, size, offset, &stream)) return ResultBadFile;
    int32_t result = DecodeVerticalPlane<OpWidth, ItemWidth>(&stream, &stream,
                                                            frame->Planes + static_cast<int64_t>(p) * frame->PlaneBytes, frame);
    if (result != ResultSuccess) return result;
  }
  return ResultSuccess;
}

// Operation 7: eight pointers to byte op streams, then eight to value streams.
template <int ItemWidth>
int32_t ApplySeparateDelta(const uint8_t* delta, int32_t size, const AnimPlanes* frame) {
  if (size < 64) return ResultBadFile;
  for (int32_t p = 0; p < frame->PlaneCount; ++p) {
    uint32_t opOffset = BigEndian32(delta + 4 * p);
    if (opOffset == 0) continue;
    DeltaStream ops, values;
    if (!StreamAt(delta, size, opOffset, &ops) || !StreamAt(delta, size, BigEndian32(delta + 32 + 4 * p), &values)) {
      return ResultBadFile;
    }
    int32_t result = DecodeVerticalPlane<1, ItemWidth>(&ops, &values,
                                                      frame->Planes + static_cast<int64_t>(p) * frame->PlaneBytes, frame);
    if (result != ResultSuccess) return result;
  }
  return ResultSuccess;
}

}  // namespace

bool AnimOperationBuilt(int32_t operation) {
  switch (operation) {
    case AnimOperationBody:
    case AnimOperationByteVertical:
    case AnimOperationVertical:
    case AnimOperationVerticalItems:
    case AnimOperationShortDelta:
    case AnimOperationGraham:
    case AnimOperationLongRuns:
    case AnimOperationWordRuns:
    case AnimOperationWordLists:
      return true;
    default:
      return false;
  }
}

bool AnimFrameBuilt(int32_t operation, uint32_t bits) {
  if ((operation == AnimOperationLongRuns || operation == AnimOperationWordRuns) && (bits & AnimBitsInterlaced)) {
    return false;
  }
  return AnimOperationBuilt(operation);
}

int32_t ApplyAnimDelta(int32_t operation, uint32_t bits, const uint8_t* delta, int32_t size,
                       const AnimPlanes* frame) {
  if (size < 0) return ResultBadFile;
  // The pointer tables name eight planes.
  if (frame->PlaneCount > 8) return ResultNotSupported;
  bool longs = (bits & AnimBitsLongData) != 0;
  switch (operation) {
    case AnimOperationByteVertical:
      return ApplyOneStreamDelta<1, 1>(delta, size, frame);
    case AnimOperationVertical:
      return longs ? ApplySeparateDelta<4>(delta, size, frame) : ApplySeparateDelta<2>(delta, size, frame);
    case AnimOperationVerticalItems:
      return longs ? ApplyOneStreamDelta<4, 4>(delta, size, frame) : ApplyOneStreamDelta<2, 2>(delta, size, frame);
    case AnimOperationShortDelta:
      return ApplyShortDelta(delta, size, frame);
    case AnimOperationGraham:
      return ApplyGrahamDelta(delta, size, frame);
    case AnimOperationLongRuns:
    case AnimOperationWordRuns:
      // FFmpeg has no reading of interlaced frames of these either.
      if (!AnimFrameBuilt(operation, bits)) return ResultNotSupported;
      return ApplyColumnRunDelta(operation == AnimOperationLongRuns ? 4 : 2, delta, size, frame);
    case AnimOperationWordLists:
      return ApplyWordListDelta(longs, delta, size, frame);
    default:
      return ResultNotSupported;
  }
}
