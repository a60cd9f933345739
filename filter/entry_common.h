// What the four exports share: the export marker, a cleared descriptor, a fresh state.
#pragma once

#include "host/filter.h"
#include "Common/ilbm_records.h"

#if defined(_WIN32)
#define FLT_EXPORT  // exported through ilbmfilter.def only, so the names stay undecorated
#else
#define FLT_EXPORT __attribute__((visibility("default")))
#endif

inline void ClearDescriptor(ImageDescriptor* descriptor) {
  KernelFill(descriptor, 0, static_cast<int32_t>(sizeof *descriptor));
}

// A zeroed header state from the kernel, or null; tagged with the entry point's KERNEL_TAG.
inline IlbmHeaderState* AllocateHeaderState(int32_t tagLine, const char16_t* tagFile) {
  auto* state = static_cast<IlbmHeaderState*>(
      KernelAllocate(static_cast<int32_t>(sizeof(IlbmHeaderState)), 1, tagLine, tagFile));
  if (state) KernelFill(state, 0, static_cast<int32_t>(sizeof *state));
  return state;
}

inline uint32_t RequestedPage(const LoadOptions* options) {
  return options->PageNumber == 0 ? 1 : options->PageNumber;
}
