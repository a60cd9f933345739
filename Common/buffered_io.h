// Buffered I/O of one call: body bytes read ahead in large pieces, body rows gathered into
// large writes, and the headers of a walk over many small members read a window at a time.
// Each buffer is allocated once per call.
#pragma once

#include <stdint.h>

enum : int32_t {
  BufferedIoMinimum = 64 * 1024,
  // Body bytes gathered before a write: fewer, larger writes cost the kernel less per byte.
  WriteBehindMinimum = 512 * 1024,
  // The writes of gathered bytes end at multiples of this in the file: new file bytes
  // that fill whole aligned blocks go into the kernel's cache in larger pieces, 10-20 %
  // faster than the same bytes cut anywhere (Linux, and wine's writes, which are Linux's).
  WriteBehindBoundary = 128 * 1024,
};

struct ReadAhead {
  uint8_t* Buffer;   // null until opened
  int32_t Capacity;
  int32_t Start;     // first byte not yet consumed
  int32_t End;       // one past the last byte read
  int32_t AtEnd;     // the file gave all it has
};

// ResultSuccess, or ResultNoWorkMemory when the buffer cannot be allocated.
int32_t OpenReadAhead(ReadAhead* reader, int32_t capacity);
void CloseReadAhead(ReadAhead* reader);

// Makes up to `wanted` bytes (at most the capacity) available from the current position,
// fewer only where the file ends, and returns the count available; -1 when a read fails.
int32_t FillReadAhead(ReadAhead* reader, int32_t file, int32_t wanted);

inline const uint8_t* ReadAheadData(const ReadAhead* reader) { return reader->Buffer + reader->Start; }
inline void ConsumeReadAhead(ReadAhead* reader, int32_t count) { reader->Start += count; }

// A window of file bytes at a known offset, for a walk that visits many small headers (a
// CAT's members): each header comes from memory, and the kernel is asked again only when
// the next one lies beyond what was read. The walk's own positions decide where it reads;
// whatever else moves the file position in between (a page's scan) does not matter.
enum : int32_t {
  // A seek and a read cost about as much as copying 20 KiB from the page cache, so larger
  // windows walk a file of small members faster; beyond this size the buffer, taken afresh
  // on every call, costs more in page faults (under wine) than the reads it saves.
  ReadWindowCapacity = 128 * 1024,
  // Used when the window's buffer cannot be had: the walk is then as unbuffered as before.
  ReadWindowSpareBytes = 256,
  // After a member this long or longer, only the next header is read: copying a window
  // to meet a header this far away costs more than a seek and a read of 12 bytes (above
  // about 18 KiB natively and 26 KiB under wine).
  ReadWindowLongStep = 24 * 1024,
};

// The capacity of the window for walking a file of `length` bytes from offset `from`: no
// more than the file holds there.
inline int32_t ReadWindowCapacityFor(int64_t length, int64_t from) {
  int64_t rest = length - from;
  if (rest > ReadWindowCapacity) return ReadWindowCapacity;
  return rest < ReadWindowSpareBytes ? ReadWindowSpareBytes : static_cast<int32_t>(rest);
}

struct ReadWindow {
  uint8_t* Buffer;  // Allocated, or Spare when that could not be had
  int32_t Capacity;
  int32_t Allocated;  // Buffer came from the kernel
  int64_t At;         // the file offset of Buffer[0]
  int32_t Count;      // the bytes there
  int32_t AtEnd;      // the read that filled it met the end of the file
  uint8_t Spare[ReadWindowSpareBytes];
};

// Never fails: without the memory for `capacity` bytes the window is the spare bytes.
void OpenReadWindow(ReadWindow* window, int32_t capacity);
void CloseReadWindow(ReadWindow* window);

enum : int32_t { ReadWindowReadFailed = -1, ReadWindowSeekFailed = -2 };
// Makes up to `wanted` bytes at file offset `at` available at *data, fewer only where the
// file ends, as one read of `wanted` bytes from there would give, and returns their count.
// A refill seeks to `at` and reads a window's worth, or only `wanted` bytes after a step of
// ReadWindowLongStep or more (`step`, the distance from the header before). The count, or
// ReadWindowReadFailed or ReadWindowSeekFailed.
int32_t ReadWindowAt(ReadWindow* window, int32_t file, int64_t at, int32_t wanted, int64_t step,
                     const uint8_t** data);

struct WriteBehind {
  uint8_t* Buffer;   // null until opened
  int32_t Capacity;
  int32_t Used;
  int64_t FileAt;    // where in the file the buffer's first byte goes
};

// ResultSuccess, or ResultNoWorkMemory when the buffer cannot be allocated. fileAt: the
// file position of the first byte gathered.
int32_t OpenWriteBehind(WriteBehind* writer, int32_t capacity, int64_t fileAt);

// Room for count bytes after what is gathered, writing the gathered bytes out first when
// they leave too little: those up to the last WriteBehindBoundary of the file they reach,
// the rest kept at the buffer's start. Null when a write fails (result then
// ResultWriteFailed) or count exceeds the capacity (result 1).
uint8_t* ReserveWriteBehind(WriteBehind* writer, int32_t file, int32_t count, int32_t* result);
inline void CommitWriteBehind(WriteBehind* writer, int32_t count) { writer->Used += count; }

// Writes all that is gathered with one kernel write. ResultSuccess, or ResultWriteFailed when the write is short or fails.
int32_t FlushWriteBehind(WriteBehind* writer, int32_t file);
void CloseWriteBehind(WriteBehind* writer);
