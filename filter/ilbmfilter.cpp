// fltInfo, and the library entry routine. Each export builds its own descriptor and state,
// releases them on every path and keeps nothing between calls.
#include "entry_common.h"
#include "header_reader.h"

TK_EXTERN_C FLT_EXPORT int32_t TK_STDCALL fltInfo(InfoRequest* request) {
  ImageDescriptor descriptor;
  ClearDescriptor(&descriptor);
  IlbmHeaderState* state = AllocateHeaderState(KERNEL_TAG);
  if (!state) return ResultNoMemory;
  descriptor.State = state;
  descriptor.PageNumber = RequestedPage(request->Options);

  int32_t result = ProbeContainer(request->FileHandle, &descriptor);
  if (result == ResultSuccess) CopyDescriptionToInfo(&descriptor, request->Info);
  KernelRelease(state, KERNEL_TAG);
  return result;
}

#if defined(_WIN32)
// Loading and unloading the module does nothing of its own.
TK_EXTERN_C int __stdcall DllMain(void*, unsigned long, void*) { return 1; }
#endif
