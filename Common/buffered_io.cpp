// Read-ahead, read-window and write-behind buffers over the kernel's file services.
#include "buffered_io.h"

#include <string.h>

#include "host/kernel.h"
#include "host/results.h"
#include "kernel_io.h"

int32_t OpenReadAhead(ReadAhead* reader, int32_t capacity) {
  reader->Buffer = static_cast<uint8_t*>(KernelAllocate(capacity, 1, KERNEL_TAG));
  reader->Capacity = reader->Buffer ? capacity : 0;
  reader->Start = reader->End = reader->AtEnd = 0;
  return reader->Buffer ? ResultSuccess : ResultNoWorkMemory;
}

void CloseReadAhead(ReadAhead* reader) {
  if (reader->Buffer) KernelRelease(reader->Buffer, KERNEL_TAG);
  reader->Buffer = nullptr;
  reader->Capacity = reader->Start = reader->End = reader->AtEnd = 0;
}

int32_t FillReadAhead(ReadAhead* reader, int32_t file, int32_t wanted) {
  int32_t available = reader->End - reader->Start;
  if (available >= wanted || reader->AtEnd) return available;
  // What is left moves to the front, so each read fills the rest of the buffer.
  if (reader->Start > 0) {
    memmove(reader->Buffer, reader->Buffer + reader->Start, static_cast<size_t>(available));
    reader->Start = 0;
    reader->End = available;
  }
  int32_t room = reader->Capacity - reader->End;
  int32_t got = ReadFully(file, reader->Buffer + reader->End, room);
  if (got < 0) return -1;
  if (got < room) reader->AtEnd = 1;
  reader->End += got;
  return reader->End - reader->Start;
}

void OpenReadWindow(ReadWindow* window, int32_t capacity) {
  window->Buffer = static_cast<uint8_t*>(KernelAllocate(capacity, 1, KERNEL_TAG));
  window->Allocated = window->Buffer ? 1 : 0;
  if (!window->Buffer) {
    window->Buffer = window->Spare;
    capacity = ReadWindowSpareBytes;
  }
  window->Capacity = capacity;
  window->At = 0;
  window->Count = window->AtEnd = 0;
}

void CloseReadWindow(ReadWindow* window) {
  if (window->Allocated) KernelRelease(window->Buffer, KERNEL_TAG);
  window->Buffer = nullptr;
  window->Allocated = window->Capacity = window->Count = window->AtEnd = 0;
}

int32_t ReadWindowAt(ReadWindow* window, int32_t file, int64_t at, int32_t wanted, int64_t step,
                     const uint8_t** data) {
  int64_t end = window->At + window->Count;
  // Where the window met the end of the file, it holds all there is from `at` on.
  bool inside = at >= window->At && (at + wanted <= end || (window->AtEnd && at <= end));
  if (!inside) {
    // The kernel's positions are 32-bit: a seek beyond them fails as it would from anywhere.
    if (at > 0x7FFFFFFF || KernelSeek(file, static_cast<int32_t>(at), KernelSeekStart) != at) {
      window->Count = 0;
      return ReadWindowSeekFailed;
    }
    int32_t count = step >= ReadWindowLongStep || wanted > window->Capacity ? wanted : window->Capacity;
    if (count > window->Capacity) count = window->Capacity;
    int32_t got = ReadFully(file, window->Buffer, count);
    if (got < 0) {
      window->Count = 0;
      return ReadWindowReadFailed;
    }
    window->At = at;
    window->Count = got;
    window->AtEnd = got < count ? 1 : 0;
    end = at + got;
  }
  *data = window->Buffer + (at - window->At);
  int64_t available = end - at;
  return available < wanted ? static_cast<int32_t>(available) : wanted;
}

int32_t OpenWriteBehind(WriteBehind* writer, int32_t capacity, int64_t fileAt) {
  writer->Buffer = static_cast<uint8_t*>(KernelAllocate(capacity, 1, KERNEL_TAG));
  writer->Capacity = writer->Buffer ? capacity : 0;
  writer->Used = 0;
  writer->FileAt = fileAt;
  return writer->Buffer ? ResultSuccess : ResultNoWorkMemory;
}

uint8_t* ReserveWriteBehind(WriteBehind* writer, int32_t file, int32_t count, int32_t* result) {
  *result = ResultSuccess;
  if (count > writer->Capacity) return nullptr;
  if (writer->Capacity - writer->Used < count) {
    // Up to the last boundary the gathered bytes reach, where what is left leaves room.
    int64_t end = writer->FileAt + writer->Used;
    int32_t whole = static_cast<int32_t>((end & ~int64_t{WriteBehindBoundary - 1}) - writer->FileAt);
    int32_t kept = writer->Used - whole;
    if (whole > 0 && writer->Capacity - kept >= count) {
      if (!WriteFully(file, writer->Buffer, whole)) {
        writer->Used = 0;
        *result = ResultWriteFailed;
        return nullptr;
      }
      memmove(writer->Buffer, writer->Buffer + whole, static_cast<size_t>(kept));
      writer->Used = kept;
      writer->FileAt += whole;
    } else {
      *result = FlushWriteBehind(writer, file);
      if (*result != ResultSuccess) return nullptr;
    }
  }
  return writer->Buffer + writer->Used;
}

int32_t FlushWriteBehind(WriteBehind* writer, int32_t file) {
  int32_t used = writer->Used;
  writer->Used = 0;
  writer->FileAt += used;
  // A write of 0 bytes would cut the file, so nothing gathered writes nothing.
  if (used == 0) return ResultSuccess;
  return WriteFully(file, writer->Buffer, used) ? ResultSuccess : ResultWriteFailed;
}

void CloseWriteBehind(WriteBehind* writer) {
  if (writer->Buffer) KernelRelease(writer->Buffer, KERNEL_TAG);
  writer->Buffer = nullptr;
  writer->Capacity = writer->Used = 0;
}
