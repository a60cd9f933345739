// Reading through the kernel without being fooled by a read that returns fewer bytes than
// are still in the file.
#pragma once

#include <stdint.h>

#include "../host/kernel.h"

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
