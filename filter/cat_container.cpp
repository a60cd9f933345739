// The multi-page CAT container, changed in place through one move buffer.
#include "cat_container.h"

#include "Common/buffered_io.h"
#include "Common/kernel_io.h"
#include "host/kernel.h"
#include "host/results.h"
#include "byte_order.h"
#include "file_io.h"

namespace {

int32_t Smaller(int64_t a, int32_t b) { return a < b ? static_cast<int32_t>(a) : b; }

// Moves count bytes between the file at offset at and the buffer (into `into` when reading,
// from `from` when writing), going on after a short call. A failed seek or call, or one that
// moves nothing, starts again from a fresh seek, EditCallRetries times at most.
int32_t Transfer(int32_t file, int32_t at, uint8_t* into, const uint8_t* from, int32_t count, int32_t below,
                 int32_t* touched) {
  int32_t failures = 0;
  bool placed = false;
  for (int32_t done = 0; done < count;) {
    int32_t result = ResultSuccess;
    if (!placed) {
      placed = KernelSeek(file, at + done, KernelSeekStart) == at + done;
      if (!placed) result = ResultSeekFailed;
    }
    if (placed) {
      int32_t moved = into ? KernelRead(file, into + done, count - done) : KernelWrite(file, from + done, count - done);
      if (moved > 0 && moved <= count - done) {
        if (touched && at + done < below) *touched = 1;
        done += moved;
        continue;
      }
      placed = false;
      result = into ? ResultReadFailed : ResultWriteFailed;
    }
    if (++failures > EditCallRetries) return result;
  }
  return ResultSuccess;
}

}  // namespace

int32_t SeekTo(int32_t file, int32_t at) {
  for (int32_t failures = 0; failures <= EditCallRetries; ++failures) {
    if (KernelSeek(file, at, KernelSeekStart) == at) return ResultSuccess;
  }
  return ResultSeekFailed;
}

int32_t FileLength(int32_t file, int32_t* length) {
  for (int32_t failures = 0; failures <= EditCallRetries; ++failures) {
    int32_t end = KernelSeek(file, 0, KernelSeekEnd);
    if (end >= 0) {
      *length = end;
      return ResultSuccess;
    }
  }
  return ResultSeekFailed;
}

int32_t ReadAt(int32_t file, int32_t at, void* buffer, int32_t count) {
  return Transfer(file, at, static_cast<uint8_t*>(buffer), nullptr, count, 0, nullptr);
}

int32_t WriteAt(int32_t file, int32_t at, const void* data, int32_t count, int32_t below, int32_t* touched) {
  return Transfer(file, at, nullptr, static_cast<const uint8_t*>(data), count, below, touched);
}

int32_t ReadCatHeader(int32_t file, uint8_t header[CatHeaderBytes]) {
  // Whatever keeps the header from being read, the file is not one to extend.
  int32_t length = 0;
  if (FileLength(file, &length) != ResultSuccess || length < CatHeaderBytes) return ResultBadFile;
  if (ReadAt(file, 0, header, CatHeaderBytes) != ResultSuccess) return ResultBadFile;
  return header[0] == 'C' && header[1] == 'A' && header[2] == 'T' && header[3] == ' ' ? ResultSuccess
                                                                                      : ResultBadFile;
}

namespace {

// The member header at `at` through the window, which is refilled from `at` when the header
// lies beyond it: a window's worth, or after a long member (`step`) only the header. Every
// read is exact (the file holds the bytes: the caller checked), with the retries of an edit.
int32_t MemberHeaderAt(int32_t file, ReadWindow* window, int64_t at, int32_t length, int64_t step,
                       uint8_t header[CatHeaderBytes]) {
  if (at < window->At || at + CatHeaderBytes > window->At + window->Count) {
    int32_t count = step >= ReadWindowLongStep ? CatHeaderBytes : window->Capacity;
    count = Smaller(static_cast<int64_t>(length) - at, count);
    window->Count = 0;
    int32_t result = ReadAt(file, static_cast<int32_t>(at), window->Buffer, count);
    if (result != ResultSuccess) return result;
    window->At = at;
    window->Count = count;
  }
  for (int32_t i = 0; i < CatHeaderBytes; ++i) header[i] = window->Buffer[at - window->At + i];
  return ResultSuccess;
}

int32_t WalkCatMembers(int32_t file, int32_t page, int32_t length, ReadWindow* window, CatWalk* walk) {
  int64_t at = CatHeaderBytes;
  int64_t step = 0;
  int32_t result = ResultSuccess;
  while (at < length) {
    // Fewer bytes than a member header: they belong to no member.
    if (length - at < CatHeaderBytes) return ResultBadFile;
    uint8_t header[CatHeaderBytes];
    if ((result = MemberHeaderAt(file, window, at, length, step, header)) != ResultSuccess) return result;
    SwapWordBytes(header, CatHeaderBytes);
    uint32_t size = HeaderWord(header, 1);
    if (size < 4 || size >= 0x80000000u) return ResultBadFile;
    int64_t next = at + 8 + size + (size & 1u);
    if (next > length) {
      // Only the last member may lack its pad byte; no other member may reach past the end.
      if (!(size & 1u) || next != static_cast<int64_t>(length) + 1) return ResultBadFile;
      walk->missingPad = 1;
    }
    if (HeaderWord(header, 0) == IdForm && HeaderWord(header, 2) == IdIlbm) {
      ++walk->pages;
      if (!walk->pageFound) {
        walk->pageStart = static_cast<int32_t>(at);
        walk->pageEnd = static_cast<int32_t>(next);
        walk->pageFound = walk->pages == page ? 1 : 0;
      }
    }
    step = next - at;
    at = next;
  }
  return ResultSuccess;
}

}  // namespace

int32_t WalkCat(int32_t file, int32_t page, CatWalk* walk) {
  *walk = CatWalk{};
  if (page == 0) page = 1;
  int32_t length = 0;
  int32_t result = FileLength(file, &length);
  if (result != ResultSuccess) return result;
  walk->length = length;
  if (length < CatHeaderBytes) return ResultBadFile;
  // The member headers come a window at a time: a CAT of many small pages is walked in a
  // few large reads.
  ReadWindow window;
  OpenReadWindow(&window, ReadWindowCapacityFor(length, CatHeaderBytes));
  result = WalkCatMembers(file, page, length, &window, walk);
  CloseReadWindow(&window);
  return result;
}

int32_t TakeMoveBuffer(CatEdit* edit, int64_t bytes) {
  int32_t want = bytes < CatMovePieceMin ? CatMovePieceMin : Smaller(bytes, CatMovePieceMax);
  edit->buffer = static_cast<uint8_t*>(KernelAllocate(want, 1, KERNEL_TAG));
  edit->bufferBytes = want;
  if (!edit->buffer) {
    edit->buffer = static_cast<uint8_t*>(KernelAllocate(CatMovePieceSmall, 1, KERNEL_TAG));
    edit->bufferBytes = CatMovePieceSmall;
  }
  if (!edit->buffer) {
    edit->bufferBytes = 0;
    return ResultNoWorkMemory;
  }
  return ResultSuccess;
}

void ReleaseMoveBuffer(CatEdit* edit) {
  if (edit->buffer) KernelRelease(edit->buffer, KERNEL_TAG);
  edit->buffer = nullptr;
  edit->bufferBytes = 0;
}

int32_t EditWrite(CatEdit* edit, int32_t at, const void* data, int32_t count) {
  return WriteAt(edit->file, at, data, count, edit->oldLength, &edit->touched);
}

int32_t MoveBytes(CatEdit* edit, int32_t destination, int32_t source, int32_t count) {
  if (destination == source || count <= 0) return ResultSuccess;
  int32_t piece = edit->bufferBytes;
  int32_t result = ResultSuccess;
  if (destination < source) {
    for (int32_t done = 0; done < count && result == ResultSuccess;) {
      int32_t k = Smaller(static_cast<int64_t>(count) - done, piece);
      result = ReadAt(edit->file, source + done, edit->buffer, k);
      if (result == ResultSuccess) result = EditWrite(edit, destination + done, edit->buffer, k);
      done += k;
    }
    return result;
  }
  for (int32_t left = count; left > 0 && result == ResultSuccess;) {
    int32_t k = Smaller(left, piece);
    left -= k;
    result = ReadAt(edit->file, source + left, edit->buffer, k);
    if (result == ResultSuccess) result = EditWrite(edit, destination + left, edit->buffer, k);
  }
  return result;
}

int32_t GrowFile(CatEdit* edit, int32_t count) {
  int32_t length = 0;
  int32_t result = FileLength(edit->file, &length);
  if (result != ResultSuccess) return result;
  if (static_cast<int64_t>(length) + count > 0x7FFFFFFF) return ResultSeekFailed;  // beyond the kernel's positions
  KernelFill(edit->buffer, 0, Smaller(count, edit->bufferBytes));
  for (int32_t left = count; left > 0 && result == ResultSuccess;) {
    int32_t k = Smaller(left, edit->bufferBytes);
    result = EditWrite(edit, length, edit->buffer, k);
    length += k;
    left -= k;
  }
  return result;
}

int32_t CutFile(int32_t file, int32_t at) {
  // A write of nothing cuts the file at the position.
  static const uint8_t nothing = 0;
  int32_t result = ResultSeekFailed;
  for (int32_t failures = 0; failures <= EditCallRetries; ++failures) {
    if (KernelSeek(file, at, KernelSeekStart) != at) {
      result = ResultSeekFailed;
    } else if (KernelWrite(file, &nothing, 0) == 0) {
      return ResultSuccess;
    } else {
      result = ResultWriteFailed;
    }
  }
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
  int32_t result = FileLength(file, &length);
  if (result != ResultSuccess) return result;
  if (length < CatHeaderBytes) return ResultBadFile;
  uint32_t size = static_cast<uint32_t>(length) - 8;
  // The file as a whole ends even; the pad byte belongs to the CAT and its size counts it.
  if (length & 1) {
    static const uint8_t pad = 0;
    if ((result = WriteAt(file, length, &pad, 1)) != ResultSuccess) return result;
    ++size;
  }
  uint8_t bytes[4];
  PutBigEndian32(bytes, size);
  return WriteAt(file, 4, bytes, 4);
}

int32_t MarkAsFiller(CatEdit* edit, int32_t at, int32_t bytes) {
  uint32_t size = static_cast<uint32_t>(bytes) - 8;
  const uint8_t header[8] = {'J', 'U', 'N', 'K', static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                             static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
  return EditWrite(edit, at, header, 8);
}

int32_t FinishEdit(CatEdit* edit, int32_t end) {
  int32_t result = CutFile(edit->file, end);
  if (result != ResultSuccess) {
    int32_t length = 0;
    if (FileLength(edit->file, &length) != ResultSuccess) return result;
    int64_t left = static_cast<int64_t>(length) - end;
    if (left != 0) {
      if (left < CatHeaderBytes || (left & 1)) return result;
      if (MarkAsFiller(edit, end, static_cast<int32_t>(left)) != ResultSuccess) return result;
    }
  }
  return FinishCat(edit->file);
}
