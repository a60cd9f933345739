// One pass over an animation: each composed frame goes through the row decoder of the
// whole-planes path, with the palette in force for it.
#include "anim_rows.h"

#include "Common/READFUNC.h"
#include "anim_frames.h"
#include "body_decoder.h"
#include "header_reader.h"

namespace {

void Release(void* pointer) {
  if (pointer) KernelRelease(pointer, KERNEL_TAG);
}

struct Pass {
  ImageDescriptor* descriptor;
  int32_t file;
  const AnimFrameRows* rows;
  uint8_t* row;
  uint8_t* bodyRow;
  int32_t cmapOffset;  // the CMAP in force
  int32_t cmapSize;
};

// The palette in force for the frame, in the header state.
int32_t FramePalette(Pass* pass, const AnimFrameFacts* frame) {
  ImageDescriptor* descriptor = pass->descriptor;
  IlbmHeaderState* state = HeaderState(descriptor);
  if (frame->Number > 1 && frame->CmapOffset != 0) {
    pass->cmapOffset = frame->CmapOffset;
    pass->cmapSize = frame->CmapSize;
  }
  Release(state->Palette);
  state->Palette = nullptr;
  state->PaletteCount = 0;
  state->CmapOffset = pass->cmapOffset;
  state->CmapSize = pass->cmapSize;
  if (state->CmapOffset != 0 && descriptor->ColorOrder == ColorOrderDefault && BmhdPlaneCount(state) <= 8)
    descriptor->ColorOrder = ColorOrderPalette;
  return LoadPalette(descriptor, pass->file) == ResultSuccess ? ResultSuccess : ResultBadFile;
}

int32_t DeliverFrame(void* context, const AnimFrameView* view) {
  auto* pass = static_cast<Pass*>(context);
  ImageDescriptor* descriptor = pass->descriptor;
  IlbmHeaderState* state = HeaderState(descriptor);
  int32_t result = FramePalette(pass, view->Frame);
  if (result != ResultSuccess) return result;
  bool attached = descriptor->BitsPerPixel <= 8;
  result = pass->rows->BeginFrame(pass->rows->Context, view->Frame, descriptor, attached ? state->Palette : nullptr,
                                  attached ? state->PaletteCount : 0);
  if (result != ResultSuccess) return result;
  // The composed planes stand in for decoded whole planes; with the kernels chosen again at
  // the first row, a new palette gets a new HAM table.
  state->WholePlanes = const_cast<uint8_t*>(view->Planes);
  state->NextRow = 0;
  state->Kernels.MergePlanes = nullptr;
  for (int32_t r = 0; r < descriptor->Height && result == ResultSuccess; ++r) {
    result = DecodeBodyRow(descriptor, pass->file, pass->bodyRow, pass->row) == ResultSuccess
                 ? pass->rows->Row(pass->rows->Context, pass->row, r)
                 : ResultBadFile;
  }
  state->WholePlanes = nullptr;
  if (result != ResultSuccess) return result;
  return pass->rows->EndFrame(pass->rows->Context, view->Frame);
}

int32_t LoadOpenAnimation(ImageDescriptor* descriptor, int32_t file, const AnimFrameRows* rows) {
  IlbmHeaderState* state = HeaderState(descriptor);
  descriptor->PageNumber = 1;
  if (ProbeContainer(file, descriptor) != ResultSuccess || state->FormType != FormTypeAnim) return ResultBadFile;
  uint64_t rowBytes64 = PaddedRowBytes(descriptor->Width, static_cast<uint32_t>(descriptor->BitsPerPixel));
  if (rowBytes64 > 0x7FFFFFFF) return ResultImageTooLarge;
  descriptor->BitmapRowBytes = static_cast<int32_t>(rowBytes64);
  Pass pass{descriptor, file, rows, nullptr, nullptr, state->CmapOffset, state->CmapSize};
  // Buffers of at least a byte: a page of no width still gets them (the body row with the
  // decoder's room after it). The row is cleared once, as fltLoad's: bytes no decoder writes
  // reach the caller as zeros.
  pass.row = static_cast<uint8_t*>(KernelAllocate(descriptor->BitmapRowBytes + 1, 1, KERNEL_TAG));
  pass.bodyRow = static_cast<uint8_t*>(KernelAllocate(descriptor->BodyRowBytes + BodyRowRoom, 1, KERNEL_TAG));
  int32_t result = ResultNoMemory;
  if (pass.row && pass.bodyRow && AllocRowBuffers(descriptor, pass.row, pass.bodyRow) == ResultSuccess) {
    KernelFill(pass.row, 0, descriptor->BitmapRowBytes + 1);
    result = ComposeAnimFrames(file, descriptor, 0xFFFFFFFFu, DeliverFrame, &pass);
  }
  FreeRowBuffers(descriptor);
  Release(pass.bodyRow);
  Release(pass.row);
  return result;
}

}  // namespace

int32_t LoadAnimFrames(const void* fileName, const AnimFrameRows* rows) {
  if (!fileName) return ResultNoFileName;
  ImageDescriptor descriptor;
  KernelFill(&descriptor, 0, static_cast<int32_t>(sizeof descriptor));
  auto* state = static_cast<IlbmHeaderState*>(KernelAllocate(static_cast<int32_t>(sizeof(IlbmHeaderState)), 1, KERNEL_TAG));
  if (!state) return ResultNoMemory;
  KernelFill(state, 0, static_cast<int32_t>(sizeof *state));
  descriptor.State = state;
  int32_t file = KernelOpen(fileName, KernelAccessRead, KernelPermissionRead);
  int32_t result = ResultOpenReadFailed;
  if (file >= 0) {
    result = LoadOpenAnimation(&descriptor, file, rows);
    KernelClose(file);
  }
  Release(state->Palette);
  KernelRelease(state, KERNEL_TAG);
  return result;
}

PageReason AnimFrameRefusal(int32_t file, const PageFacts* facts, AnimFrameFacts* failed) {
  return AnimFramesReason(file, facts, failed);
}
