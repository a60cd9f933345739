// Compression 2: VDAT chunks decoded into whole planes, column by column.
#include "vdat_body.h"

#include "Common/kernel_io.h"

namespace {

// Where the column-major stream of one plane goes in the row-major plane.
struct PlaneCursor {
  uint8_t* column;  // the current column's word in row 0
  uint8_t* at;      // where the next word goes
  int32_t rowBytes;
  int32_t height;
  int32_t rowsLeft;  // in the current column
};

inline void Put(PlaneCursor* cursor, uint8_t high, uint8_t low) {
  cursor->at[0] = high;
  cursor->at[1] = low;
  cursor->at += cursor->rowBytes;
  if (--cursor->rowsLeft == 0) {
    cursor->column += 2;
    cursor->at = cursor->column;
    cursor->rowsLeft = cursor->height;
  }
}

// The commands of one chunk, their words put into the plane, or only counted when cursor is
// null; stops at the first command that cannot be carried out.
int32_t RunVdatCommands(const uint8_t* chunk, int32_t size, PlaneCursor* cursor, int64_t words) {
  if (words == 0) return ResultSuccess;
  if (size < 2) return ResultBadFile;
  int32_t commandEnd = static_cast<int32_t>(BigEndian16(chunk));
  if (commandEnd < 2 || commandEnd > size) return ResultBadFile;
  int32_t command = 2;
  int32_t data = commandEnd;
  int32_t dataEnd = commandEnd + ((size - commandEnd) & ~1);
  int64_t done = 0;
  while (done < words) {
    if (command == commandEnd) return ResultBadFile;
    int32_t c = static_cast<int8_t>(chunk[command++]);
    bool repeat = c > 0;
    int64_t count = c < 0 ? -c : c;
    if (c == 0 || c == 1) {
      if (data == dataEnd) return ResultBadFile;
      count = BigEndian16(chunk + data);
      data += 2;
    }
    if (count > words - done) return ResultBadFile;
    if (repeat) {
      if (data == dataEnd) return ResultBadFile;
      uint8_t high = chunk[data], low = chunk[data + 1];
      data += 2;
      if (cursor)
        for (int64_t i = 0; i < count; ++i) Put(cursor, high, low);
    } else {
      if (count > (dataEnd - data) / 2) return ResultBadFile;
      if (cursor)
        for (int64_t i = 0; i < count; ++i) Put(cursor, chunk[data + 2 * i], chunk[data + 2 * i + 1]);
      data += static_cast<int32_t>(2 * count);
    }
    done += count;
  }
  return ResultSuccess;
}

// The page's VDAT chunks in the BODY bytes, one per plane: decoded into planes, or, with
// planes null, only counted.
int32_t RunVdatBody(const uint8_t* body, int64_t bodySize, int32_t planeCount, uint8_t* planes,
                    int32_t planeBytes, int32_t columns, int32_t height) {
  int64_t at = 0;
  for (int32_t p = 0; p < planeCount; ++p) {
    int64_t left = bodySize - at;  // BODY bytes not yet passed
    if (left < ChunkHeaderBytes) return ResultBadFile;
    uint32_t size = BigEndian32(body + at + 4);
    if (BigEndian32(body + at) != IdVdat || size > left - ChunkHeaderBytes) return ResultBadFile;
    const uint8_t* chunk = body + at + ChunkHeaderBytes;
    int32_t result;
    if (planes) {
      uint8_t* plane = planes + static_cast<int64_t>(p) * planeBytes;
      PlaneCursor cursor{plane, plane, 2 * columns, height, height};
      result = RunVdatCommands(chunk, static_cast<int32_t>(size), &cursor, static_cast<int64_t>(columns) * height);
    } else {
      result = RunVdatCommands(chunk, static_cast<int32_t>(size), nullptr, static_cast<int64_t>(columns) * height);
    }
    if (result != ResultSuccess) return result;
    // An odd-sized chunk is followed by a pad byte that its size does not count.
    at += ChunkHeaderBytes + static_cast<int64_t>(size) + ((size & 1) && p + 1 < planeCount ? 1 : 0);
  }
  return ResultSuccess;
}

}  // namespace

int32_t DecodeVdatPlane(const uint8_t* chunk, int32_t size, uint8_t* plane, int32_t columns,
                        int32_t height) {
  if (!plane) return RunVdatCommands(chunk, size, nullptr, static_cast<int64_t>(columns) * height);
  PlaneCursor cursor{plane, plane, 2 * columns, height, height};
  return RunVdatCommands(chunk, size, &cursor, static_cast<int64_t>(columns) * height);
}

int32_t LoadVdatPlanes(const ImageDescriptor* descriptor, int32_t file, uint8_t** planes, int32_t planeBytes) {
  const IlbmHeaderState* state = HeaderState(descriptor);
  int32_t planeCount = BmhdPlaneCount(state);
  int32_t columns = descriptor->PlaneRowBytes / 2;
  int32_t height = descriptor->Height;
  int32_t bodySize = state->BodySize;
  // The BODY lies within the file: holding it costs no more than the file's own bytes.
  auto* body = static_cast<uint8_t*>(KernelAllocate(bodySize > 0 ? bodySize : 1, 1, KERNEL_TAG));
  if (!body) return ResultNoWorkMemory;
  int32_t result = ReadFully(file, body, bodySize) == bodySize ? ResultSuccess : ResultReadFailed;
  // The commands are counted before the planes are allocated: a page gets no more memory
  // than its commands can fill from the data present.
  if (result == ResultSuccess) result = RunVdatBody(body, bodySize, planeCount, nullptr, planeBytes, columns, height);
  if (result == ResultSuccess) {
    *planes = static_cast<uint8_t*>(KernelAllocate(planeBytes * planeCount, 1, KERNEL_TAG));
    if (!*planes) result = ResultNoWorkMemory;
  }
  if (result == ResultSuccess) result = RunVdatBody(body, bodySize, planeCount, *planes, planeBytes, columns, height);
  KernelRelease(body, KERNEL_TAG);
  return result;
}
