// fltSave: one bitmap, pulled from the host row by row, written as one ILBM page.
#include "Common/WRITEFUN.h"
#include "chunk_writer.h"
#include "entry_common.h"
#include "forced_kernels.h"
#include "file_io.h"
#include "page_placement.h"

namespace {

enum : int32_t { MaxSaveExtent = 65535, MaxSaveDepth = 255 };

bool SavableBitmapDepth(int32_t bits) { return (bits >= 1 && bits <= 8) || bits == 24; }

// The working slots the callbacks fill or change through their addresses.
struct SaveSlots {
  BitmapDescriptor* prepared;
  uint8_t* rowBuffer;
  PaletteRecord* palette;
  uint32_t flags;
};

// FORM, rows and sizes of the page at the end of the open file.
int32_t WritePage(SaveRequest* request, ImageDescriptor* descriptor, SaveSlots* slots,
                  uint8_t* bodyRow, int32_t file) {
  int32_t result = WriteFormHeader(descriptor, file);
  if (result == ResultSuccess) result = WriteColorMap(descriptor, file, slots->palette);
  if (result == ResultSuccess) result = BeginBody(file, descriptor);
  if (result != ResultSuccess) return result;
  bool topFirst = request->Bitmap->RowOrder == 1;
  uint32_t height = descriptor->Height;
  for (uint32_t row = 0; row < height && result == ResultSuccess; ++row) {
    int32_t index = topFirst ? static_cast<int32_t>(row)
                             : static_cast<int32_t>(slots->prepared->Height - 1 - row);
    result = request->Row(request->Bitmap, slots->prepared, slots->rowBuffer, index, 1, slots->flags,
                          request->UserData, request->CallbackValue, slots->palette);
    if (result == ResultSuccess) result = EncodeBodyRow(descriptor, bodyRow, file, slots->rowBuffer);
  }
  // The rows gathered so far reach the file whatever stopped the loop.
  int32_t flushed = FlushBodyRows(descriptor, file);
  if (result != ResultSuccess) return result;
  if (flushed != ResultSuccess) return flushed;
  return FinishForm(descriptor, file);
}

}  // namespace

int32_t SaveWithKernels(SaveRequest* request, int32_t widestKernels) {
  if (!request || !request->Bitmap) return ResultBitsNotSupported;
  const BitmapDescriptor* bitmap = request->Bitmap;
  if (!SavableBitmapDepth(bitmap->BitsPerPixel)) return ResultBitsNotSupported;
  if (request->BitsPerPixel < 1 || request->BitsPerPixel > MaxSaveDepth) return ResultBitsNotSupported;
  if (bitmap->Width > MaxSaveExtent || bitmap->Height > MaxSaveExtent) return ResultImageTooLarge;

  ImageDescriptor descriptor;
  ClearDescriptor(&descriptor);
  if (!request->FileName) return ResultNoFileName;
  // Without the begin and row callbacks there is nothing to save from.
  if (!request->Begin || !request->Row) return ResultNotSupported;

  auto* state = static_cast<IlbmWriteState*>(
      KernelAllocate(static_cast<int32_t>(sizeof(IlbmWriteState)), 1, KERNEL_TAG));
  if (!state) return ResultNoMemory;
  KernelFill(state, 0, static_cast<int32_t>(sizeof *state));
  state->WidestKernels = widestKernels;
  descriptor.State = state;
  PrepareSaveDescriptor(&descriptor, request);
  descriptor.BitmapRowBytes =
      static_cast<int32_t>(PaddedRowBytes(descriptor.Width, static_cast<uint32_t>(descriptor.BitsPerPixel)));

  // At least one byte, so a page of width 0 does not depend on what an empty allocation gives.
  int32_t bodyRowBytes = descriptor.BodyRowBytes > 0 ? descriptor.BodyRowBytes : 1;
  auto* bodyRow = static_cast<uint8_t*>(KernelAllocate(bodyRowBytes, 1, KERNEL_TAG));
  if (!bodyRow) {
    KernelRelease(state, KERNEL_TAG);
    return ResultNoMemory;
  }

  request->Flags |= descriptor.SaveFlags;
  SaveSlots slots{nullptr, nullptr, nullptr, request->Flags};
  int32_t result = request->Begin(request->Bitmap, &slots.prepared, descriptor.BitsPerPixel, &slots.flags,
                                  &slots.rowBuffer, 1, request->UserData, request->CallbackValue,
                                  &slots.palette);
  if (result == ResultSuccess) {
    // A host that hands back nothing to read from could not prepare its rows.
    bool needRows = descriptor.Height > 0;
    if ((needRows && !slots.rowBuffer) || (needRows && request->Bitmap->RowOrder != 1 && !slots.prepared) ||
        (descriptor.BitsPerPixel <= 8 && !slots.palette)) {
      result = ResultNoMemory;
    } else if (request->Bitmap->RowOrder != 1 && slots.prepared && slots.prepared->Height != request->Bitmap->Height) {
      // Bottom-up rows are asked for by the prepared bitmap's height: any other height than
      // the page's would name rows outside it.
      result = ResultBitsNotSupported;
    }
  }
  if (result == ResultSuccess) {
    // The new page goes behind every byte the file had; what the file held before stays
    // until the page is complete, and a failure before that leaves it as it was.
    SaveTarget target;
    result = OpenForSave(request, &target);
    if (result == ResultSuccess) {
      result = StartNewPage(&target);
      if (result == ResultSuccess) result = WritePage(request, &descriptor, &slots, bodyRow, target.file);
      result = FinishSave(request, &target, result);
      KernelClose(target.file);
    }
  }
  if (request->End) {
    request->End(request->Bitmap, &slots.prepared, &slots.flags, &slots.rowBuffer, &slots.palette);
  }

  KernelRelease(bodyRow, KERNEL_TAG);
  KernelRelease(state, KERNEL_TAG);
  return result;
}

TK_EXTERN_C FLT_EXPORT int32_t TK_STDCALL fltSave(SaveRequest* request) {
  return SaveWithKernels(request, KernelsAsDetected);
}
