// fltLoad: one page of an ILBM file, row by row from the top, to the host's row callback,
// with the page's palette attached to the host's bitmap.
#include "Common/READFUNC.h"
#include "body_decoder.h"
#include "entry_common.h"
#include "forced_kernels.h"
#include "header_reader.h"
#include "line_palettes.h"

namespace {

void Release(void* pointer) {
  if (pointer) KernelRelease(pointer, KERNEL_TAG);
}

// Width × bits rounded up to 32 bits, in bytes.
int32_t BitmapRowBytesOf(const ImageDescriptor* descriptor) {
  int32_t bits = static_cast<int32_t>(descriptor->Width) * descriptor->BitsPerPixel;
  return static_cast<int32_t>((static_cast<uint32_t>(bits + 31) >> 3) & ~3u);
}

int32_t RowFlags(int32_t row, int32_t height) {
  int32_t flags = RowFlagAlways;
  if (row == 0) flags |= RowFlagFirst;
  if (row + 1 == height) flags |= RowFlagLast;
  return flags;
}

// Everything after the file is open; the caller releases the state and closes the file.
int32_t LoadOpenFile(LoadRequest* request, ImageDescriptor* descriptor, int32_t file) {
  IlbmHeaderState* state = HeaderState(descriptor);
  descriptor->PageNumber = RequestedPage(request->Options);
  if (ProbeContainer(file, descriptor) != ResultSuccess) return ResultBadFile;
  descriptor->BitmapRowBytes = BitmapRowBytesOf(descriptor);
  if (LoadPalette(descriptor, file) != ResultSuccess) return ResultBadFile;

  int32_t result = ResultSuccess;
  if (descriptor->BitsPerPixel <= 8) {
    result = KernelAttachPalette(request->Bitmap, state->Palette, state->PaletteCount);
    Release(state->Palette);
    state->Palette = nullptr;
    // A bitmap without its palette is no success.
    if (result != ResultSuccess) return result;
  }

  // Registers that change from line to line start from the palette just made.
  result = OpenLinePalettes(descriptor, file);
  if (result != ResultSuccess) return result == ResultNoMemory ? ResultNoMemory : ResultBadFile;

  // Rows of 0 bytes (width 0, or no planes) need no buffer, and a kernel may give none.
  int32_t rowBytes = descriptor->BitmapRowBytes, bodyRowBytes = descriptor->BodyRowBytes;
  auto* row = rowBytes > 0 ? static_cast<uint8_t*>(KernelAllocate(rowBytes, 1, KERNEL_TAG)) : nullptr;
  auto* bodyRow = bodyRowBytes > 0 && (row || rowBytes == 0)
                      ? static_cast<uint8_t*>(KernelAllocate(bodyRowBytes + BodyRowRoom, 1, KERNEL_TAG))
                      : nullptr;
  // Cleared once: the bytes of a row that no decoder writes (the padding behind a HAM row's
  // last pixel) reach the host as zeros, not as what the memory held before.
  if (row) KernelFill(row, 0, rowBytes);
  if ((rowBytes > 0 && !row) || (bodyRowBytes > 0 && !bodyRow) ||
      AllocRowBuffers(descriptor, row, bodyRow) != ResultSuccess) {
    result = ResultNoMemory;
  } else if (KernelSeek(file, descriptor->BodyOffset, KernelSeekStart) < 0) {
    result = ResultBadFile;
  } else {
    request->Bitmap->ColorOrder = descriptor->ColorOrder;
    request->Bitmap->RowOrder = descriptor->RowOrder;
    int32_t height = descriptor->Height;
    for (int32_t r = 0; r < height && result == ResultSuccess; ++r) {
      if (DecodeBodyRow(descriptor, file, bodyRow, row) != ResultSuccess) {
        result = ResultBadFile;
        break;
      }
      result = request->Callback(request->UserData, request->Bitmap, row, RowFlags(r, height), r,
                                 1, request->CallbackValue);
    }
  }
  FreeRowBuffers(descriptor);
  CloseLinePalettes(state);
  Release(bodyRow);
  Release(row);
  return result;
}

}  // namespace

int32_t LoadWithKernels(LoadRequest* request, int32_t widestKernels) {
  ImageDescriptor descriptor;
  ClearDescriptor(&descriptor);
  if (!request->FileName) return ResultNoFileName;
  IlbmHeaderState* state = AllocateHeaderState(KERNEL_TAG);
  if (!state) return ResultNoMemory;
  state->WidestKernels = widestKernels;
  descriptor.State = state;
  int32_t file = KernelOpen(request->FileName, KernelAccessRead, KernelPermissionRead);
  if (file < 0) {
    KernelRelease(state, KERNEL_TAG);
    return ResultOpenReadFailed;
  }
  int32_t result = LoadOpenFile(request, &descriptor, file);
  KernelClose(file);
  Release(state->Palette);  // one left behind by a failed palette build
  KernelRelease(state, KERNEL_TAG);
  return result;
}

TK_EXTERN_C FLT_EXPORT int32_t TK_STDCALL fltLoad(LoadRequest* request) {
  return LoadWithKernels(request, KernelsAsDetected);
}
