// The multi-page CAT container, changed in place through one small buffer.
#include "cat_container.h"

#include "../host/kernel.h"
#include "../host/results.h"
#include "byte_order.h"
#include "file_io.h"

namespace {

enum : int32_t { CatHeaderBytes = 12 };

int32_t Smaller(int64_t a, int32_t b) { return a < b ? static_cast<int32_t>(a) : b; }

// Reads exactly count bytes; a read that fails or meets the end of the file early gives -7.
int32_t ReadExact(int32_t file, uint8_t* buffer, int32_t count) {
  while (count > 0) {
    int32_t got = KernelRead(file, buffer, count);
    if (got <= 0) return ResultReadFailed;
    buffer += got;
    count -= got;
  }
  return ResultSuccess;
}

// Closing a gap, front to back: every byte is read before a write can reach it.
int32_t MoveForward(int32_t file, int32_t destination, int32_t source, uint8_t* buffer) {
  int32_t length = 0;
  int32_t result = SeekChecked(file, 0, KernelSeekEnd, &length);
  if (result != ResultSuccess) return result;
  int32_t from = source, to = destination;
  while (from < length) {
    if ((result = SeekChecked(file, from, KernelSeekStart)) != ResultSuccess) return result;
    // A short read is no end: the walk goes by the length found above.
    int32_t got = KernelRead(file, buffer, Smaller(static_cast<int64_t>(length) - from, CatMoveBufferBytes));
    if (got <= 0) return ResultReadFailed;
    if ((result = SeekChecked(file, to, KernelSeekStart)) != ResultSuccess) return result;
    if ((result = WriteExact(file, buffer, got)) != ResultSuccess) return result;
    from += got;
    to += got;
  }
  if ((result = SeekChecked(file, to, KernelSeekStart)) != ResultSuccess) return result;
  // A write of nothing cuts the file right behind the moved bytes.
  return KernelWrite(file, buffer, 0) == 0 ? ResultSuccess : ResultWriteFailed;
}

// Opening a gap, back to front: the file first grows by the gap, then the last piece moves
// first, so again no write reaches a byte not yet read. A failure before any old byte was
// overwritten cuts the grown bytes off again and leaves the file as it was.
int32_t MoveBackward(int32_t file, int32_t destination, int32_t source, uint8_t* buffer) {
  int32_t length = 0;
  int32_t result = SeekChecked(file, 0, KernelSeekEnd, &length);
  if (result != ResultSuccess) return result;
  int64_t gap = static_cast<int64_t>(destination) - source;
  if (length + gap > 0x7FFFFFFF) return ResultSeekFailed;  // beyond the kernel's positions
  bool touched = false;
  KernelFill(buffer, 0, CatMoveBufferBytes);
  for (int64_t left = gap; left > 0 && result == ResultSuccess;) {
    int32_t piece = Smaller(left, CatMoveBufferBytes);
    result = WriteExact(file, buffer, piece);
    left -= piece;
  }
  int32_t readEnd = length;
  int32_t writeEnd = static_cast<int32_t>(length + gap);
  while (result == ResultSuccess && readEnd > source) {
    int32_t piece = Smaller(static_cast<int64_t>(readEnd) - source, CatMoveBufferBytes);
    readEnd -= piece;
    writeEnd -= piece;
    if ((result = SeekChecked(file, readEnd, KernelSeekStart)) != ResultSuccess) break;
    if ((result = ReadExact(file, buffer, piece)) != ResultSuccess) break;
    if ((result = SeekChecked(file, writeEnd, KernelSeekStart)) != ResultSuccess) break;
    if (writeEnd < length) touched = true;
    if ((result = WriteExact(file, buffer, piece)) != ResultSuccess) break;
  }
  // As long as nothing below the old end was written, the file can still be had back whole.
  if (result != ResultSuccess && !touched && SeekChecked(file, length, KernelSeekStart) == ResultSuccess) {
    KernelWrite(file, buffer, 0);
  }
  return result;
}

}  // namespace

int32_t FindCatPage(int32_t file, int32_t page, int32_t* start, int32_t* last) {
  *last = 0;
  if (page == 0) page = 1;
  int32_t count = 0;
  int64_t at = CatHeaderBytes;
  int32_t result = SeekChecked(file, CatHeaderBytes, KernelSeekStart);
  if (result != ResultSuccess) return result;
  for (;;) {
    uint8_t header[CatHeaderBytes];
    int32_t got = KernelRead(file, header, CatHeaderBytes);
    if (got == 0) break;
    // Members of odd total length end in the zero byte that makes the file even (FinishCat).
    if (got == 1 && header[0] == 0 && (at & 1) && KernelRead(file, header, 1) == 0) break;
    if (got != CatHeaderBytes) return ResultReadFailed;
    SwapWordBytes(header, CatHeaderBytes);
    uint32_t size = HeaderWord(header, 1);
    // CAT members carry no pad byte: sizes are used as they stand. A member too small for
    // its own header, or one reaching past the kernel's positions, cannot be walked over.
    int64_t next = at + 8 + size;
    if (size >= 0x80000000u || size < 4 || next > 0x7FFFFFFF) return ResultBadFile;
    if (HeaderWord(header, 0) == FourCc("FORM") && HeaderWord(header, 2) == FourCc("ILBM")) {
      *start = static_cast<int32_t>(at);
      *last = static_cast<int32_t>(next - 1);
      ++count;
      if (count == page) break;  // a negative page never matches: the walk runs to the end
    }
    at = next;
    if ((result = SeekChecked(file, static_cast<int32_t>(at), KernelSeekStart)) != ResultSuccess) {
      return result;
    }
  }
  return count;
}

int32_t MoveFileTailThrough(int32_t file, int32_t destination, int32_t source, uint8_t* buffer) {
  if (destination == source) return ResultSuccess;
  return destination < source ? MoveForward(file, destination, source, buffer)
                              : MoveBackward(file, destination, source, buffer);
}

int32_t MoveFileTail(int32_t file, int32_t destination, int32_t source) {
  if (destination == source) return ResultSuccess;
  auto* buffer = static_cast<uint8_t*>(KernelAllocate(CatMoveBufferBytes, 1, KERNEL_TAG));
  if (!buffer) return ResultNoWorkMemory;
  int32_t result = MoveFileTailThrough(file, destination, source, buffer);
  KernelRelease(buffer, KERNEL_TAG);
  return result;
}

int32_t WriteCatHeader(int32_t file) {
  static const uint8_t header[CatHeaderBytes] = {'C', 'A', 'T', ' ', 0, 0, 0, 0, 'I', 'L', 'B', 'M'};
  int32_t position = 0;
  int32_t result = SeekChecked(file, 0, KernelSeekCurrent, &position);
  if (result != ResultSuccess) return result;
  if ((result = SeekChecked(file, 0, KernelSeekStart)) != ResultSuccess) return result;
  if ((result = WriteExact(file, header, CatHeaderBytes)) != ResultSuccess) return result;
  // On a new, empty file the position ends behind the header, where the first page goes.
  return position == 0 ? SeekChecked(file, 0, KernelSeekEnd)
                       : SeekChecked(file, position, KernelSeekStart);
}

int32_t FinishCat(int32_t file) {
  int32_t length = 0;
  int32_t result = SeekChecked(file, 0, KernelSeekEnd, &length);
  if (result != ResultSuccess) return result;
  if (length < CatHeaderBytes) return ResultBadFile;
  uint32_t size = static_cast<uint32_t>(length) - 8;
  // The file as a whole ends even; the pad byte belongs to the CAT and its size counts it.
  if (length & 1) {
    static const uint8_t pad = 0;
    if ((result = WriteExact(file, &pad, 1)) != ResultSuccess) return result;
    ++size;
  }
  if ((result = SeekChecked(file, 4, KernelSeekStart)) != ResultSuccess) return result;
  return WriteBigEndian32(file, size);
}
