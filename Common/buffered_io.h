// Buffered body I/O of one load or one save: body bytes read ahead in large pieces, and
// body rows gathered into large writes. Each buffer is allocated once per call.
#pragma once

#include <stdint.h>

enum : int32_t {
  BufferedIoMinimum = 64 * 1024,
  // Body bytes gathered before a write: fewer, larger writes cost the kernel less per byte.
  WriteBehindMinimum = 512 * 1024,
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

struct WriteBehind {
  uint8_t* Buffer;   // null until opened
  int32_t Capacity;
  int32_t Used;
};

// ResultSuccess, or ResultNoWorkMemory when the buffer cannot be allocated.
int32_t OpenWriteBehind(WriteBehind* writer, int32_t capacity);

// Room for count bytes after what is gathered, writing the gathered bytes out first when
// they leave too little; null when a write fails (result then ResultWriteFailed) or count exceeds the
// capacity (result 1).
uint8_t* ReserveWriteBehind(WriteBehind* writer, int32_t file, int32_t count, int32_t* result);
inline void CommitWriteBehind(WriteBehind* writer, int32_t count) { writer->Used += count; }

// Writes what is gathered with one kernel write. ResultSuccess, or ResultWriteFailed when the write is short or fails.
int32_t FlushWriteBehind(WriteBehind* writer, int32_t file);
void CloseWriteBehind(WriteBehind* writer);
