// Bookkeeping and fault injection of the stand-in kernel, for tests and hosts only: the
// module never calls these. Exported by name, with the platform's default convention.
#pragma once

#include <stdint.h>

#include "host/callconv.h"

enum TkCallKind : int32_t {
  TkCallAllocate = 0,  // KernelAllocate and KernelDefaultPalette
  TkCallRead = 1,
  TkCallWrite = 2,
  TkCallSeek = 3,
  TkCallOpen = 4,
  TkCallAttach = 5,
  TkCallKinds = 6,
};

// What an injected attach failure returns: a code no other path produces.
enum : int32_t { TkAttachRefused = -2 };

// Clears every injected fault and zeroes the call counters.
TK_EXTERN_C TK_EXPORT void TkResetFaults(void);
// The n-th call of this kind from now on (1-based) fails: a null pointer, -1, or
// TkAttachRefused. With sticky set, that call and every later one fail. n of 0 clears it.
TK_EXTERN_C TK_EXPORT void TkFailCall(int32_t kind, int64_t n, int32_t sticky);
// The n-th call of this kind from now on and the count − 1 after it fail, and no others.
TK_EXTERN_C TK_EXPORT void TkFailCalls(int32_t kind, int64_t n, int64_t count);
// The n-th read or write from now on moves at most limit bytes.
TK_EXTERN_C TK_EXPORT void TkShortCall(int32_t kind, int64_t n, int32_t limit);
// The n-th call of this kind from now on (1-based) first raises `signal` in the calling
// process, to stop a command at a known point of its work. n of 0 clears it.
TK_EXTERN_C TK_EXPORT void TkSignalAtCall(int32_t kind, int64_t n, int32_t signal);
// Every allocation from now on starts filled with the byte value (0 to 255), so that bytes
// the caller never writes show; any other value leaves new memory as the C runtime gives it.
// TkResetFaults does not change it.
TK_EXTERN_C TK_EXPORT void TkFillNewAllocations(int32_t value);
// Every allocation from now on starts that many bytes (0 to 15) past a 16-byte boundary, as a
// kernel that promises no more than a pointer's alignment may give it. TkResetFaults does not
// change it.
TK_EXTERN_C TK_EXPORT void TkMisalignNewAllocations(int32_t bytes);
// Calls of this kind since the last reset.
TK_EXTERN_C TK_EXPORT int64_t TkCallCount(int32_t kind);
// Allocations of 0 bytes asked for since the last reset (another kernel may give null).
TK_EXTERN_C TK_EXPORT int64_t TkEmptyAllocationCount(void);
// The most bytes one allocation asked for since the last reset (failures injected aside).
TK_EXTERN_C TK_EXPORT int64_t TkLargestAllocation(void);

TK_EXTERN_C TK_EXPORT int32_t TkLiveAllocationCount(void);
TK_EXTERN_C TK_EXPORT int64_t TkLiveAllocationBytes(void);
// Releases of pointers the kernel did not hand out (double or stray releases).
TK_EXTERN_C TK_EXPORT int32_t TkBadReleaseCount(void);
TK_EXTERN_C TK_EXPORT int32_t TkOpenHandleCount(void);
// Writes one line "file:line bytes" per live allocation into buffer (NUL-terminated,
// cut to size); returns the number of live allocations.
TK_EXTERN_C TK_EXPORT int32_t TkDescribeLiveAllocations(char* buffer, int32_t size);
