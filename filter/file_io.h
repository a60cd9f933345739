// Checked kernel file operations of the writing paths: every write, seek and position query
// gives a result code.
#pragma once

#include <stdint.h>

#include "Common/kernel_io.h"
#include "host/kernel.h"
#include "host/results.h"
#include "byte_order.h"

// ResultSuccess when all count bytes were written, after as many short writes as it takes;
// else ResultWriteFailed.
inline int32_t WriteExact(int32_t file, const void* data, int32_t count) {
  return WriteFully(file, data, count) ? ResultSuccess : ResultWriteFailed;
}

// ResultSuccess and the new position, or ResultSeekFailed.
inline int32_t SeekChecked(int32_t file, int32_t offset, int32_t origin, int32_t* position = nullptr) {
  int32_t at = KernelSeek(file, offset, origin);
  if (at < 0) return ResultSeekFailed;
  if (position) *position = at;
  return ResultSuccess;
}

inline int32_t WriteBigEndian32(int32_t file, uint32_t value) {
  uint8_t bytes[4];
  PutBigEndian32(bytes, value);
  return WriteExact(file, bytes, 4);
}
