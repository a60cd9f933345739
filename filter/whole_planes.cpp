// Whole-plane pages: decode once into one buffer, then hand out plane rows row by row.
#include "whole_planes.h"

#include <string.h>

#include "../Common/kernel_io.h"
#include "acbm_body.h"
#include "vdat_body.h"

namespace {

// The body chunk lies within the file, so no buffer sized by it can outgrow the file.
int32_t CheckBodyInFile(const IlbmHeaderState* state, int32_t file) {
  int32_t length = KernelSeek(file, 0, KernelSeekEnd);
  if (length < 0 || KernelSeek(file, state->BodyOffset, KernelSeekStart) < 0) return ResultSeekFailed;
  if (static_cast<int64_t>(state->BodyOffset) + state->BodySize > length) return ResultBadFile;
  return ResultSuccess;
}

// The most plane bytes the body can hold: an ABIT holds them as they stand; a VDAT command
// makes at most 65535 words from 5 bytes (a counted repeat), so a few bytes of a file never
// ask for gigabytes.
int64_t MostPlaneBytes(const IlbmHeaderState* state) {
  int64_t body = state->BodySize;
  return state->FormType == FormTypeAcbm ? body : body * 2 * (65535 / 5);
}

int32_t DecodeWholePlanes(ImageDescriptor* descriptor, int32_t file, int32_t planeBytes, int32_t bytes) {
  IlbmHeaderState* state = HeaderState(descriptor);
  int32_t result = CheckBodyInFile(state, file);
  if (result != ResultSuccess) return result;
  auto* planes = static_cast<uint8_t*>(KernelAllocate(bytes, 1, KERNEL_TAG));
  if (!planes) return ResultNoWorkMemory;
  result = state->FormType == FormTypeAcbm ? LoadAcbmPlanes(descriptor, file, planes, planeBytes)
                                           : LoadVdatPlanes(descriptor, file, planes, planeBytes);
  if (result != ResultSuccess) {
    KernelRelease(planes, KERNEL_TAG);
    return result;
  }
  state->WholePlanes = planes;
  return ResultSuccess;
}

}  // namespace

bool PlanesComeWhole(const IlbmHeaderState* state) {
  if (state->FormType == FormTypeAcbm) return true;
  return state->FormType == FormTypeIlbm && BmhdCompression(state) == CompressionVerticalWords;
}

int32_t NextWholePlaneRow(ImageDescriptor* descriptor, int32_t file, uint8_t* bodyRowBuffer) {
  IlbmHeaderState* state = HeaderState(descriptor);
  int32_t planeCount = BmhdPlaneCount(state);
  int32_t rowBytes = descriptor->PlaneRowBytes;
  int32_t height = descriptor->Height;
  int64_t planeBytes = static_cast<int64_t>(rowBytes) * height;
  int64_t bytes = planeBytes * planeCount;
  if (bytes > 0x7FFFFFFF) return ResultImageTooLarge;
  if (bytes > MostPlaneBytes(state)) return ResultBadFile;
  if (state->NextRow >= height) return ResultBadFile;
  if (bytes == 0) {
    ++state->NextRow;  // no plane bytes in any row
    return ResultSuccess;
  }
  if (!state->WholePlanes) {
    int32_t result = DecodeWholePlanes(descriptor, file, static_cast<int32_t>(planeBytes), static_cast<int32_t>(bytes));
    if (result != ResultSuccess) return result;
  }
  const uint8_t* row = state->WholePlanes + static_cast<int64_t>(state->NextRow) * rowBytes;
  for (int32_t p = 0; p < planeCount; ++p, row += planeBytes) {
    memcpy(bodyRowBuffer + p * rowBytes, row, static_cast<size_t>(rowBytes));
  }
  ++state->NextRow;
  return ResultSuccess;
}
