// Row buffers of a load and the palette of a page.
#include "READFUNC.h"

#include "Common/kernels/kernels.h"
#include "kernel_io.h"

namespace {

void Release(void* pointer) {
  if (pointer) KernelRelease(pointer, KERNEL_TAG);
}

}  // namespace

int32_t AllocRowBuffers(ImageDescriptor* descriptor, uint8_t* rowBuffer, uint8_t* bodyRowBuffer) {
  IlbmHeaderState* state = HeaderState(descriptor);
  int32_t width = descriptor->Width;
  int32_t roundedWidth = (width + 3) & ~3;
  // Nothing is allocated for nothing: a kernel may hand back null for 0 bytes.
  if (state->IsHam == 1 && roundedWidth > 0) {
    state->HamPixels = static_cast<uint8_t**>(
        KernelAllocate(roundedWidth, static_cast<int32_t>(sizeof(uint8_t*)), KERNEL_TAG));
    if (!state->HamPixels) return ResultNoMemory;
    // The merged values of a row, then the page's HAM table (roundedWidth keeps it aligned).
    state->HamIndexRow = static_cast<uint8_t*>(
        KernelAllocate(roundedWidth + static_cast<int32_t>(sizeof(HamTable)), 1, KERNEL_TAG));
    if (!state->HamIndexRow) {
      Release(state->HamPixels);
      state->HamPixels = nullptr;
      return ResultNoMemory;
    }
    for (int32_t i = 0; i < width; ++i) state->HamPixels[i] = rowBuffer + 3 * i;
  }
  int32_t planes = BmhdPlaneCount(state);
  if (planes == 0) return ResultSuccess;
  state->PlaneRows = static_cast<uint8_t**>(
      KernelAllocate(planes, static_cast<int32_t>(sizeof(uint8_t*)), KERNEL_TAG));
  if (!state->PlaneRows) {
    if (state->IsHam == 1) {
      Release(state->HamPixels);
      Release(state->HamIndexRow);
      state->HamPixels = nullptr;
      state->HamIndexRow = nullptr;
    }
    return ResultNoMemory;
  }
  for (int32_t p = 0; p < planes; ++p) {
    state->PlaneRows[p] = bodyRowBuffer + p * descriptor->PlaneRowBytes;
  }
  return ResultSuccess;
}

int32_t FreeRowBuffers(ImageDescriptor* descriptor) {
  IlbmHeaderState* state = HeaderState(descriptor);
  Release(state->PlaneRows);
  state->PlaneRows = nullptr;
  Release(state->WholePlanes);
  state->WholePlanes = nullptr;
  state->NextRow = 0;
  CloseReadAhead(&state->Body);
  if (state->IsHam != 1) return ResultSuccess;
  Release(state->HamIndexRow);
  Release(state->HamPixels);
  Release(state->Palette);
  state->HamIndexRow = nullptr;
  state->HamPixels = nullptr;
  state->Palette = nullptr;
  return ResultSuccess;
}

namespace {

// An extra half-brite page shows 64 colours from 32 registers: colours 32 to 63 are 0 to 31
// at half brightness. Entries the CMAP stores are kept; missing ones below 32 are black.
bool IsHalfBrite(const IlbmHeaderState* state) {
  return state->IsEhb == 1 && state->IsHam != 1 && BmhdPlaneCount(state) == 6;
}

}  // namespace

int32_t LoadPalette(ImageDescriptor* descriptor, int32_t file) {
  IlbmHeaderState* state = HeaderState(descriptor);
  int32_t planes = BmhdPlaneCount(state);
  // True colour needs no palette, whatever CMAP the page carries.
  if (IsTrueColourForm(state)) return ResultSuccess;
  // No CMAP: the kernel's default (a page with line palettes starts its registers from it).
  if (state->CmapOffset == 0 && planes <= 8) {
    state->PaletteCount = 1 << planes;
    state->Palette = static_cast<uint8_t*>(KernelDefaultPalette(planes));
    return state->Palette ? ResultSuccess : ResultNoMemory;
  }
  if (planes > 8) return ResultSuccess;

  int32_t cmapSize = state->CmapSize;
  int32_t stored = cmapSize / 3;
  state->PaletteCount = IsHalfBrite(state) && stored < 64 ? 64 : stored;
  // A CMAP of fewer than 3 bytes holds no entry: the palette is attached as null and 0.
  if (state->PaletteCount == 0) return ResultSuccess;
  state->Palette = static_cast<uint8_t*>(KernelAllocate(state->PaletteCount, 4, KERNEL_TAG));
  if (!state->Palette) return ResultNoMemory;
  KernelFill(state->Palette, 0, 4 * state->PaletteCount);
  if (stored > 0) {
    if (KernelSeek(file, state->CmapOffset, KernelSeekStart) < 0) return ResultSeekFailed;
    auto* triples = static_cast<uint8_t*>(KernelAllocate(cmapSize, 1, KERNEL_TAG));
    if (!triples) return ResultNoMemory;
    // Bytes past the end of the file read as 0; a failing read is not taken for one.
    KernelFill(triples, 0, cmapSize);
    if (ReadFully(file, triples, cmapSize) < 0) {
      KernelRelease(triples, KERNEL_TAG);
      return ResultReadFailed;
    }
    uint8_t* entry = state->Palette;
    for (int32_t i = 0; i < stored; ++i, entry += 4) {
      entry[0] = triples[3 * i + 2];
      entry[1] = triples[3 * i + 1];
      entry[2] = triples[3 * i];
      entry[3] = 0;
    }
    KernelRelease(triples, KERNEL_TAG);
  }
  for (int32_t i = stored > 32 ? stored : 32; i < state->PaletteCount; ++i) {
    for (int32_t c = 0; c < 3; ++c) state->Palette[4 * i + c] = state->Palette[4 * (i - 32) + c] >> 1;
  }
  return ResultSuccess;
}
