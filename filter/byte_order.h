// Big-endian words of IFF headers read in place: swapped to host order, then taken word by word.
#pragma once

#include <stdint.h>

#include "Common/iff_format.h"

// Reverses the byte order of every complete 4-byte word; trailing bytes stay as they are.
// The same call turns file order into host order and back.
void SwapWordBytes(void* buffer, int32_t byteCount);

// A word of a header buffer after SwapWordBytes, as a host-order number.
inline uint32_t HeaderWord(const uint8_t* buffer, int32_t index) {
  const uint8_t* p = buffer + 4 * index;
  uint32_t word;
  __builtin_memcpy(&word, p, 4);
  return word;
}
