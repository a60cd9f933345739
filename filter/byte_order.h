// Big-endian words of IFF files, and the four-character identifiers.
#pragma once

#include <stdint.h>

// Reverses the byte order of every complete 4-byte word; trailing bytes stay as they are.
// The same call turns file order into host order and back.
void SwapWordBytes(void* buffer, int32_t byteCount);

// Four-character identifiers as they stand in memory after SwapWordBytes of a header:
// the word then reads as the big-endian value of the four characters.
constexpr uint32_t FourCc(const char (&id)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(id[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(id[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(id[2])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(id[3]));
}

// A word of a header buffer after SwapWordBytes, as a host-order number.
inline uint32_t HeaderWord(const uint8_t* buffer, int32_t index) {
  const uint8_t* p = buffer + 4 * index;
  uint32_t word;
  __builtin_memcpy(&word, p, 4);
  return word;
}

inline void SetHeaderWord(uint8_t* buffer, int32_t index, uint32_t value) {
  __builtin_memcpy(buffer + 4 * index, &value, 4);
}
