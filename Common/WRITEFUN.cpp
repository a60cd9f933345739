// Turning host rows into ILBM body rows: splitting packed pixels into bit-planes, and
// writing the body row packed or as it stands, gathered into large writes.
#include "WRITEFUN.h"

#include <string.h>

#include "../host/kernel.h"
#include "../host/results.h"
#include "TOOLFUNC.h"
#include "cpu_features.h"
#include "split.h"

namespace {

bool PacksRows(int32_t formatCode) { return formatCode == FormatIlbm || formatCode == FormatIlbmCat; }
bool WritesRawRows(int32_t formatCode) { return formatCode == FormatIlbmRaw || formatCode == FormatIlbmCatRaw; }

// The largest packed form of a body row: each plane row packs to at most twice its size.
int32_t PackedRowBound(int32_t bodyRowBytes) { return 2 * bodyRowBytes + 5; }

// Each plane row of the body row packed on its own into output; the count of bytes made.
int32_t PackPlaneRows(int32_t instructionSet, const uint8_t* body, int32_t length, int32_t planeRowBytes,
                      uint8_t* output) {
  int32_t count = 0;
  int32_t stream = planeRowBytes > 0 ? planeRowBytes : length;
  for (int32_t at = 0; at < length; at += stream) {
    int32_t piece = length - at < stream ? length - at : stream;
    count += PackByteRun1With(instructionSet, body + at, piece, output + count);
  }
  return count;
}

// The first row of a save picks the kernels and opens the write-behind. 1, or -3 when its
// buffer cannot be allocated.
int32_t StartBody(const ImageDescriptor* descriptor, IlbmWriteState* state) {
  state->InstructionSet = DetectInstructionSet();
  int32_t length = descriptor->BodyRowBytes > 0 ? descriptor->BodyRowBytes : 0;
  if (length > (INT32_MAX - 5) / 4) return ResultNoWorkMemory;
  int32_t bound = PackedRowBound(length);
  return OpenWriteBehind(&state->Body, bound < WriteBehindMinimum / 2 ? WriteBehindMinimum : 2 * bound);
}

// A row outside a save (no write state to gather in): plane pointers and pack buffer
// allocated for it, one kernel write.
int32_t EncodeRowAlone(ImageDescriptor* descriptor, uint8_t* bodyRowBuffer, int32_t file,
                       const uint8_t* hostRow, int32_t instructionSet) {
  int32_t depth = descriptor->BitsPerPixel;
  auto** planes = static_cast<uint8_t**>(
      KernelAllocate(depth, static_cast<int32_t>(sizeof(uint8_t*)), KERNEL_TAG));
  if (!planes) return ResultNoWorkMemory;
  for (int32_t p = 0; p < depth; ++p) planes[p] = bodyRowBuffer + p * descriptor->PlaneRowBytes;
  SplitPlanesWith(instructionSet, planes, depth, descriptor->PlaneRowBytes, hostRow, descriptor->BitmapRowBytes);
  int32_t result = WriteBodyPlaneRow(descriptor, bodyRowBuffer, file);
  KernelRelease(planes, KERNEL_TAG);
  return result;
}

}  // namespace

void SplitPlanes(uint8_t** planeRows, const ImageDescriptor* descriptor, const uint8_t* hostRow,
                 int32_t hostRowLength) {
  SplitPlanesWith(DetectInstructionSet(), planeRows, descriptor->BitsPerPixel, descriptor->PlaneRowBytes,
                  hostRow, hostRowLength);
}

int32_t WriteBodyPlaneRow(ImageDescriptor* descriptor, uint8_t* bodyRowBuffer, int32_t file) {
  int32_t length = descriptor->BodyRowBytes;
  if (PacksRows(descriptor->FormatCode)) {
    return PackByteRun1Row(file, bodyRowBuffer, descriptor->BodyRowBytes, descriptor->PlaneRowBytes);
  }
  if (WritesRawRows(descriptor->FormatCode)) {
    // A write of 0 bytes would cut the file: an empty row writes nothing.
    if (length <= 0) return ResultSuccess;
    return KernelWrite(file, bodyRowBuffer, length) == length ? ResultSuccess : ResultWriteFailed;
  }
  return ResultSuccess;
}

int32_t EncodeBodyRow(ImageDescriptor* descriptor, uint8_t* bodyRowBuffer, int32_t file,
                      const uint8_t* hostRow) {
  KernelFill(bodyRowBuffer, 0, descriptor->BodyRowBytes);
  IlbmWriteState* state = WriteState(descriptor);
  if (!state) return EncodeRowAlone(descriptor, bodyRowBuffer, file, hostRow, DetectInstructionSet());
  if (!state->InstructionSet) {
    int32_t started = StartBody(descriptor, state);
    if (started != ResultSuccess) return started;
  }
  int32_t instructionSet = state->InstructionSet;

  int32_t depth = descriptor->BitsPerPixel;
  int32_t planeRowBytes = descriptor->PlaneRowBytes;
  uint8_t* planes[256];
  for (int32_t p = 0; p < depth && p < 256; ++p) planes[p] = bodyRowBuffer + p * planeRowBytes;
  SplitPlanesWith(instructionSet, planes, depth, planeRowBytes, hostRow, descriptor->BitmapRowBytes);

  int32_t length = descriptor->BodyRowBytes;
  bool packed = PacksRows(descriptor->FormatCode);
  if (!packed && !WritesRawRows(descriptor->FormatCode)) return ResultSuccess;
  int32_t result;
  uint8_t* room = ReserveWriteBehind(&state->Body, file, packed ? PackedRowBound(length) : length, &result);
  if (!room) return result;
  if (packed) {
    CommitWriteBehind(&state->Body, PackPlaneRows(instructionSet, bodyRowBuffer, length, planeRowBytes, room));
  } else {
    memcpy(room, bodyRowBuffer, static_cast<size_t>(length));
    CommitWriteBehind(&state->Body, length);
  }
  return ResultSuccess;
}

int32_t FlushBodyRows(ImageDescriptor* descriptor, int32_t file) {
  IlbmWriteState* state = WriteState(descriptor);
  if (!state || !state->Body.Buffer) return ResultSuccess;
  int32_t result = FlushWriteBehind(&state->Body, file);
  CloseWriteBehind(&state->Body);
  return result;
}
