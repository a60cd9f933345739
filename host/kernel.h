// Services of the toolkit kernel tesskern, as the module calls them. On Windows they are
// imported by ordinal only (tesskern.def); the ordinal of each is noted beside it. A host
// that opens a file for fltInfo calls the KernelOpen of the instance the module imported
// (docs/host-guide.md says how to reach it). The services are called from every thread that
// calls the module. KernelSeek gives -1 without moving for a target outside 0 to 2^31 - 1;
// KernelAllocate's memory need not be zeroed, and a pointer's alignment is enough (4 bytes in
// 32-bit builds).
#pragma once

#include <stdint.h>

#include "callconv.h"
#include "records.h"

TK_ENUM(int32_t) {
  KernelSeekStart = 0,
  KernelSeekCurrent = 1,
  KernelSeekEnd = 2,
};

// Open modes: (access, permission) pairs the kernel knows.
TK_ENUM(int32_t) {
  KernelAccessRead = 0,
  KernelPermissionRead = 0x100,
  KernelAccessUpdate = 2,          // read and write, must exist
  KernelAccessCreate = 0x102,      // read and write, created if missing, emptied
  KernelPermissionWrite = 0x80,
};

TK_EXTERN_C int32_t TK_STDCALL KernelOpen(const void* name, int32_t access, int32_t permission);  // 184
TK_EXTERN_C void TK_STDCALL KernelClose(int32_t handle);                                         // 183
TK_EXTERN_C int32_t TK_STDCALL KernelRead(int32_t handle, void* buffer, int32_t count);           // 185
TK_EXTERN_C int32_t TK_STDCALL KernelWrite(int32_t handle, const void* buffer, int32_t count);    // 188
TK_EXTERN_C int32_t TK_STDCALL KernelSeek(int32_t handle, int32_t offset, int32_t origin);        // 187
TK_EXTERN_C void* TK_STDCALL KernelAllocate(int32_t count, int32_t size, int32_t tagLine,
                                            const char16_t* tagFile);                             // 135
TK_EXTERN_C void TK_STDCALL KernelRelease(void* pointer, int32_t tagLine, const char16_t* tagFile); // 137
TK_EXTERN_C void TK_STDCALL KernelFill(void* destination, int32_t value, int32_t count);          // 146
TK_EXTERN_C void TK_STDCALL KernelCopy(void* destination, const void* source, int32_t count);     // 144
TK_EXTERN_C void* TK_STDCALL KernelDefaultPalette(int32_t bits);                                  // 43
TK_EXTERN_C int32_t TK_STDCALL KernelAttachPalette(BitmapDescriptor* bitmap, const void* palette,
                                                   int32_t count);                               // 216

// Source-location tag of a kernel allocation or release: the line and the UTF-16 name of the
// source file, without its folders (no build machine's paths end up in the binary).
#define KERNEL_TAG __LINE__, u"" __FILE_NAME__
