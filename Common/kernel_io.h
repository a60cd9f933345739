// Reading and writing through the kernel without being fooled by a call that moves fewer
// bytes than it was asked for.
#pragma once

#include <stdint.h>

#include "host/kernel.h"

// Reads until count bytes are in or the file ends, and returns the bytes read; -1 when the
// kernel fails.
inline int32_t ReadFully(int32_t file, void* buffer, int32_t count) {
  int32_t total = 0;
  while (total < count) {
    int32_t got = KernelRead(file, static_cast<uint8_t*>(buffer) + total, count - total);
    if (got < 0) return -1;
    if (got == 0) break;
    total += got;
  }
  return total;
}

// Writes all count bytes, going on after a write that puts fewer: 1 when they are all out,
// 0 when a write fails or puts nothing. A continuation never asks for 0 bytes, which would
// cut the file.
inline int32_t WriteFully(int32_t file, const void* data, int32_t count) {
  for (int32_t done = 0; done < count;) {
    int32_t put = KernelWrite(file, static_cast<const uint8_t*>(data) + done, count - done);
    if (put <= 0 || put > count - done) return 0;
    done += put;
  }
  return 1;
}
