// Whole-plane pages: decode once into one buffer, then hand out plane rows row by row.
#include "whole_planes.h"

#include <string.h>

#include "Common/kernel_io.h"
#include "acbm_body.h"
#include "anim_frames.h"
#include "vdat_body.h"

namespace {

// The body chunk lies within the file, so no buffer sized by it can outgrow the file.
int32_t CheckBodyInFile(const IlbmHeaderState* state, int32_t file) {
  int32_t length = KernelSeek(file, 0, KernelSeekEnd);
  if (length < 0 || KernelSeek(file, state->BodyOffset, KernelSeekStart) < 0) return ResultSeekFailed;
  if (static_cast<int64_t>(state->BodyOffset) + state->BodySize > length) return ResultBadFile;
  return ResultSuccess;
}

// An ABIT holds its plane bytes as they stand: one that cannot hold them is refused before
// anything is allocated. VDAT commands are counted against the data present as the planes
// are read (LoadVdatPlanes).
int32_t DecodeWholePlanes(ImageDescriptor* descriptor, int32_t file, int32_t planeBytes, int32_t bytes) {
  IlbmHeaderState* state = HeaderState(descriptor);
  int32_t result = CheckBodyInFile(state, file);
  if (result != ResultSuccess) return result;
  uint8_t* planes = nullptr;
  if (state->FormType == FormTypeAnim) {
    // The header reader held the planes to what the first frame's BODY can fill.
    planes = static_cast<uint8_t*>(KernelAllocate(bytes, 1, KERNEL_TAG));
    if (!planes) return ResultNoWorkMemory;
    result = LoadAnimPlanes(descriptor, file, planes, planeBytes);
  } else if (state->FormType == FormTypeAcbm) {
    if (bytes > state->BodySize) return ResultBadFile;
    planes = static_cast<uint8_t*>(KernelAllocate(bytes, 1, KERNEL_TAG));
    if (!planes) return ResultNoWorkMemory;
    result = LoadAcbmPlanes(descriptor, file, planes, planeBytes);
  } else {
    result = LoadVdatPlanes(descriptor, file, &planes, planeBytes);
  }
  if (result != ResultSuccess) {
    if (planes) KernelRelease(planes, KERNEL_TAG);
    return result;
  }
  state->WholePlanes = planes;
  return ResultSuccess;
}

}  // namespace

bool PlanesComeWhole(const IlbmHeaderState* state) {
  if (state->FormType == FormTypeAcbm || state->FormType == FormTypeAnim) return true;
  return state->FormType == FormTypeIlbm && BmhdCompression(state) == CompressionVerticalWords;
}

int32_t NextWholePlaneRow(ImageDescriptor* descriptor, int32_t file, uint8_t* bodyRowBuffer) {
  IlbmHeaderState* state = HeaderState(descriptor);
  int32_t planeCount = BmhdPlaneCount(state);
  int32_t rowBytes = descriptor->PlaneRowBytes;
  int32_t height = descriptor->Height;
  int64_t planeBytes = static_cast<int64_t>(rowBytes) * height;
  int64_t bytes = planeBytes * planeCount;
  // The header reader refused pages beyond WholePlanesLimit.
  if (bytes > WholePlanesLimit) return ResultImageTooLarge;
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
