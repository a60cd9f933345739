// The four exports of the filter module. Each builds its own descriptor and state, releases
// them on every path and keeps nothing between calls.
#include "../host/filter.h"
#include "header_reader.h"
#include "ilbm_records.h"

#if defined(_WIN32)
#define FLT_EXPORT
#else
#define FLT_EXPORT __attribute__((visibility("default")))
#endif

namespace {

void ClearDescriptor(ImageDescriptor* descriptor) {
  KernelFill(descriptor, 0, static_cast<int32_t>(sizeof *descriptor));
}

IlbmHeaderState* AllocateHeaderState() {
  auto* state = static_cast<IlbmHeaderState*>(
      KernelAllocate(1, static_cast<int32_t>(sizeof(IlbmHeaderState)), KERNEL_TAG));
  if (state) KernelFill(state, 0, static_cast<int32_t>(sizeof *state));
  return state;
}

uint32_t RequestedPage(const LoadOptions* options) {
  return options->PageNumber == 0 ? 1 : options->PageNumber;
}

}  // namespace

TK_EXTERN_C FLT_EXPORT int32_t TK_STDCALL fltInfo(InfoRequest* request) {
  ImageDescriptor descriptor;
  ClearDescriptor(&descriptor);
  IlbmHeaderState* state = AllocateHeaderState();
  if (!state) return ResultNoMemory;
  descriptor.State = state;
  descriptor.PageNumber = RequestedPage(request->Options);

  int32_t result = ProbeContainer(request->FileHandle, &descriptor);
  if (result == ResultSuccess) {
    FileInfo* info = request->Info;
    info->FormatCode = descriptor.FormatCode;
    info->Width = descriptor.Width;
    info->Height = descriptor.Height;
    info->BitsPerPixel = descriptor.BitsPerPixel;
    info->PageCount = descriptor.PageCount;
    info->PageNumber = descriptor.PageNumber;
    info->ColorOrder = descriptor.ColorOrder;
    info->RowOrder = descriptor.RowOrder;
    info->ImageSize = descriptor.ImageSize;
    for (int32_t i = 0; i < CompressionNameUnits; ++i) {
      info->CompressionName[i] = descriptor.CompressionName[i];
    }
  }
  KernelRelease(state, KERNEL_TAG);
  return result;
}

TK_EXTERN_C FLT_EXPORT int32_t TK_STDCALL fltLoad(LoadRequest*) { return ResultNotSupported; }

TK_EXTERN_C FLT_EXPORT int32_t TK_STDCALL fltSave(SaveRequest*) { return ResultNotSupported; }

TK_EXTERN_C FLT_EXPORT int32_t TK_STDCALL fltDeletePage(DeletePageRequest*) {
  return ResultNotSupported;
}

#if defined(_WIN32)
// Loading and unloading the module does nothing of its own.
TK_EXTERN_C int __stdcall DllMain(void*, unsigned long, void*) { return 1; }
#endif
