// Compression 2: VDAT chunks decoded into whole planes, column by column.
#include "vdat_body.h"

#include "../Common/kernel_io.h"
#include "byte_order.h"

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

}  // namespace

int32_t DecodeVdatPlane(const uint8_t* chunk, int32_t size, uint8_t* plane, int32_t columns,
                        int32_t height) {
  int64_t words = static_cast<int64_t>(columns) * height;
  if (words == 0) return ResultSuccess;
  if (size < 2) return ResultBadFile;
  int32_t commandEnd = static_cast<int32_t>(BigEndian16(chunk));
  if (commandEnd < 2 || commandEnd > size) return ResultBadFile;
  int32_t command = 2;
  int32_t data = commandEnd;
  int32_t dataEnd = commandEnd + ((size - commandEnd) & ~1);
  PlaneCursor cursor{plane, plane, 2 * columns, height, height};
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
      for (int64_t i = 0; i < count; ++i) Put(&cursor, high, low);
    } else {
      if (count > (dataEnd - data) / 2) return ResultBadFile;
      for (int64_t i = 0; i < count; ++i, data += 2) Put(&cursor, chunk[data], chunk[data + 1]);
    }
    done += count;
  }
  return ResultSuccess;
}

int32_t LoadVdatPlanes(const ImageDescriptor* descriptor, int32_t file, uint8_t* planes,
                       int32_t planeBytes) {
  const IlbmHeaderState* state = HeaderState(descriptor);
  int32_t planeCount = BmhdPlaneCount(state);
  int32_t columns = descriptor->PlaneRowBytes / 2;
  int32_t height = descriptor->Height;
  int64_t left = state->BodySize;  // BODY bytes not yet passed
  for (int32_t p = 0; p < planeCount; ++p) {
    uint8_t header[ChunkHeaderBytes];
    if (left < ChunkHeaderBytes) return ResultBadFile;
    int32_t got = ReadFully(file, header, ChunkHeaderBytes);
    if (got != ChunkHeaderBytes) return ResultReadFailed;
    SwapWordBytes(header, ChunkHeaderBytes);
    uint32_t size = HeaderWord(header, 1);
    if (HeaderWord(header, 0) != IdVdat || size > left - ChunkHeaderBytes) return ResultBadFile;
    left -= ChunkHeaderBytes + static_cast<int64_t>(size);
    int32_t bytes = static_cast<int32_t>(size);
    auto* chunk = static_cast<uint8_t*>(KernelAllocate(bytes > 0 ? bytes : 1, 1, KERNEL_TAG));
    if (!chunk) return ResultNoWorkMemory;
    int32_t result = ReadFully(file, chunk, bytes) == bytes ? ResultSuccess : ResultReadFailed;
    if (result == ResultSuccess) {
      result = DecodeVdatPlane(chunk, bytes, planes + static_cast<int64_t>(p) * planeBytes, columns, height);
    }
    KernelRelease(chunk, KERNEL_TAG);
    if (result != ResultSuccess) return result;
    // An odd-sized chunk is followed by a pad byte that its size does not count.
    if ((size & 1) && p + 1 < planeCount) {
      if (KernelSeek(file, 1, KernelSeekCurrent) < 0) return ResultSeekFailed;
      --left;
    }
  }
  return ResultSuccess;
}
