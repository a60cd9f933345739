// Turning host rows into ILBM body rows: splitting packed pixels into bit-planes, and
// writing the body row packed or as it stands, gathered into large writes.
#include "WRITEFUN.h"

#include <string.h>

#include "host/kernel.h"
#include "host/results.h"
#include "TOOLFUNC.h"

namespace {

bool PacksRows(int32_t formatCode) { return formatCode == FormatIlbm || formatCode == FormatIlbmCat; }
bool WritesRawRows(int32_t formatCode) { return formatCode == FormatIlbmRaw || formatCode == FormatIlbmCatRaw; }

// The largest packed form of a body row: each plane row packs to at most twice its size.
int32_t PackedRowBound(int32_t bodyRowBytes) { return 2 * bodyRowBytes + 5; }

// The first row of a save picks the kernels and opens the write-behind, whose first byte
// goes where the body data starts. 1, or -3 when its buffer cannot be allocated.
int32_t StartBody(const ImageDescriptor* descriptor, IlbmWriteState* state) {
  ChooseKernels(&state->Kernels, state->WidestKernels);
  int32_t length = descriptor->BodyRowBytes > 0 ? descriptor->BodyRowBytes : 0;
  if (length > (INT32_MAX - 5) / 4) return ResultNoWorkMemory;
  int32_t bound = PackedRowBound(length);
  return OpenWriteBehind(&state->Body, bound < WriteBehindMinimum / 2 ? WriteBehindMinimum : 2 * bound,
                         state->BodyDataStart);
}

}  // namespace

void SplitPlanes(uint8_t** planeRows, const ImageDescriptor* descriptor, const uint8_t* hostRow,
                 int32_t hostRowLength) {
  WriteState(descriptor)->Kernels.SplitPlanes(planeRows, descriptor->BitsPerPixel, descriptor->PlaneRowBytes,
                                              hostRow, hostRowLength);
}

int32_t WriteBodyPlaneRow(ImageDescriptor* descriptor, uint8_t* bodyRowBuffer, int32_t file) {
  bool packed = PacksRows(descriptor->FormatCode);
  if (!packed && !WritesRawRows(descriptor->FormatCode)) return ResultSuccess;
  IlbmWriteState* state = WriteState(descriptor);
  int32_t length = descriptor->BodyRowBytes;
  int32_t result;
  uint8_t* room = ReserveWriteBehind(&state->Body, file, packed ? PackedRowBound(length) : length, &result);
  if (!room) return result;
  if (packed) {
    CommitWriteBehind(&state->Body,
                      PackByteRun1Row(&state->Kernels, bodyRowBuffer, length, descriptor->PlaneRowBytes, room));
  } else {
    memcpy(room, bodyRowBuffer, static_cast<size_t>(length));
    CommitWriteBehind(&state->Body, length);
  }
  return ResultSuccess;
}

int32_t EncodeBodyRow(ImageDescriptor* descriptor, uint8_t* bodyRowBuffer, int32_t file,
                      const uint8_t* hostRow) {
  // The split writes every byte of the body row, so the row is not cleared first.
  IlbmWriteState* state = WriteState(descriptor);
  if (!state->Kernels.SplitPlanes) {
    int32_t started = StartBody(descriptor, state);
    if (started != ResultSuccess) return started;
  }
  // The plane pointers on the stack: a save has at most 255 planes.
  int32_t depth = descriptor->BitsPerPixel;
  uint8_t* planes[256];
  for (int32_t p = 0; p < depth && p < 256; ++p) planes[p] = bodyRowBuffer + p * descriptor->PlaneRowBytes;
  SplitPlanes(planes, descriptor, hostRow, descriptor->BitmapRowBytes);
  return WriteBodyPlaneRow(descriptor, bodyRowBuffer, file);
}

int32_t FlushBodyRows(ImageDescriptor* descriptor, int32_t file) {
  IlbmWriteState* state = WriteState(descriptor);
  if (!state || !state->Body.Buffer) return ResultSuccess;
  int32_t result = FlushWriteBehind(&state->Body, file);
  CloseWriteBehind(&state->Body);
  return result;
}
