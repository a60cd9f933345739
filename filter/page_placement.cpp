// Opening a file for a save, and placing a new page of a multi-page file. A new page is
// always written at the end first; replacing or inserting then moves it in place.
#include "page_placement.h"

#include "../host/kernel.h"
#include "../host/results.h"
#include "byte_order.h"
#include "cat_container.h"
#include "file_io.h"

namespace {

bool IsMultiPage(int32_t formatCode) {
  return formatCode == FormatIlbmCat || formatCode == FormatIlbmCatRaw;
}

// A host without an options record asks for nothing: the file is extended, never replaced.
uint32_t OptionFlags(const SaveRequest* request) {
  return request->Options ? request->Options->Flags : 0;
}
int32_t OptionPage(const SaveRequest* request) {
  return request->Options ? request->Options->PageNumber : 0;
}

// A fresh multi-page file: created or emptied, with a CAT header the first page follows.
int32_t CreateCat(const SaveRequest* request, int32_t* file) {
  int32_t handle = KernelOpen(request->FileName, KernelAccessCreate, KernelPermissionWrite);
  if (handle == -1) return ResultOpenWriteFailed;
  int32_t result = WriteCatHeader(handle);
  if (result != ResultSuccess) {
    KernelClose(handle);
    return result;
  }
  *file = handle;
  return ResultSuccess;
}

// 1 when the open file begins with "CAT "; its size and contents type are not examined.
int32_t CheckCatHeader(int32_t file) {
  int32_t result = SeekChecked(file, 0, KernelSeekStart);
  if (result != ResultSuccess) return result;
  uint8_t header[12] = {};
  int32_t got = KernelRead(file, header, 12);
  if (got < 0) return ResultReadFailed;
  if (got < 4) return ResultBadFile;
  SwapWordBytes(header, 12);
  return HeaderWord(header, 0) == FourCc("CAT ") ? ResultSuccess : ResultBadFile;
}

// Copies k bytes from `from` to `to` (to < from), front to back, then cuts the file at
// `cutAt`. Used for the new page once a gap for it has opened in front of its old place.
int32_t CopyIntoGap(int32_t file, int32_t to, int32_t from, int32_t k, int32_t cutAt, uint8_t* buffer) {
  int32_t result;
  for (int32_t left = k; left > 0;) {
    if ((result = SeekChecked(file, from, KernelSeekStart)) != ResultSuccess) return result;
    int32_t got = KernelRead(file, buffer, left < CatMoveBufferBytes ? left : CatMoveBufferBytes);
    if (got <= 0) return ResultReadFailed;
    if ((result = SeekChecked(file, to, KernelSeekStart)) != ResultSuccess) return result;
    if ((result = WriteExact(file, buffer, got)) != ResultSuccess) return result;
    from += got;
    to += got;
    left -= got;
  }
  if ((result = SeekChecked(file, cutAt, KernelSeekStart)) != ResultSuccess) return result;
  return KernelWrite(file, buffer, 0) == 0 ? ResultSuccess : ResultWriteFailed;
}

// Moves the last page of the file (the new one) in front of page n.
int32_t InsertLastPage(int32_t file, int32_t n, uint8_t* buffer) {
  int32_t at = 0, atLast = 0, start = 0, last = 0;
  int32_t found = FindCatPage(file, n, &at, &atLast);
  if (found < 1) return found;
  found = FindCatPage(file, -1, &start, &last);
  if (found < 1) return found;
  // n at or beyond the page count names the new page itself: the order is already right.
  if (at == start) return ResultSuccess;
  int32_t k = last - start + 1;
  int32_t result = MoveFileTailThrough(file, at + k, at, buffer);
  if (result != ResultSuccess) return result;
  return CopyIntoGap(file, at, start + k, k, start + k, buffer);
}

// Removes the old page that the new (last) page replaces, then puts the new page in its place.
int32_t ReplaceWithLastPage(int32_t file, int32_t n, uint8_t* buffer) {
  int32_t newStart = 0, newLast = 0;
  int32_t pages = FindCatPage(file, -1, &newStart, &newLast);
  if (pages < 1) return pages;
  if (pages == 1) return ResultSuccess;  // no old page to replace
  // Compared unsigned: 1 to pages − 1 name an old page, larger or negative n the last old one.
  int32_t target = static_cast<uint32_t>(pages) > static_cast<uint32_t>(n) ? n : pages - 1;
  int32_t oldStart = 0, oldLast = 0;
  int32_t found = FindCatPage(file, target, &oldStart, &oldLast);
  if (found < 1) return found;
  int32_t result = MoveFileTailThrough(file, oldStart, oldLast + 1, buffer);
  if (result != ResultSuccess) return result;
  // The old page lay right in front of the new one, which now stands in its place.
  if (newStart == oldLast + 1) return ResultSuccess;
  return InsertLastPage(file, n, buffer);
}

}  // namespace

int32_t OpenForSave(const SaveRequest* request, int32_t* file) {
  *file = -1;
  int32_t format = request->FormatCode;
  if (format == FormatIlbm || format == FormatIlbmRaw) {
    int32_t handle = KernelOpen(request->FileName, KernelAccessCreate, KernelPermissionWrite);
    if (handle == -1) return ResultOpenWriteFailed;
    *file = handle;
    return ResultSuccess;
  }
  if (!IsMultiPage(format)) return ResultNotSupported;

  int32_t handle = KernelOpen(request->FileName, KernelAccessUpdate, KernelPermissionWrite);
  if (handle == -1) return CreateCat(request, file);
  bool extend = (OptionFlags(request) & (SaveOptionReplace | SaveOptionInsert)) != 0 ||
                OptionPage(request) != 1;
  if (!extend) {
    // Page 1 without replace or insert starts the file afresh.
    KernelClose(handle);
    return CreateCat(request, file);
  }
  int32_t result = CheckCatHeader(handle);
  if (result != ResultSuccess) {
    KernelClose(handle);
    return result;
  }
  *file = handle;
  return ResultSuccess;
}

int32_t PlaceNewPage(const SaveRequest* request, int32_t file) {
  if (!IsMultiPage(request->FormatCode)) return ResultSuccess;
  if (request->Flags & SaveFlagKeepLast) return ResultSuccess;
  uint32_t flags = OptionFlags(request);
  if ((flags & (SaveOptionReplace | SaveOptionInsert)) == 0) return ResultSuccess;
  int32_t n = OptionPage(request);

  // Taken before anything moves, so that a missing buffer leaves the file as it was.
  auto* buffer = static_cast<uint8_t*>(KernelAllocate(CatMoveBufferBytes, 1, KERNEL_TAG));
  if (!buffer) return ResultNoWorkMemory;
  int32_t result = (flags & SaveOptionReplace) ? ReplaceWithLastPage(file, n, buffer)
                                               : InsertLastPage(file, n, buffer);
  KernelRelease(buffer, KERNEL_TAG);
  return result;
}
