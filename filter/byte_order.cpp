// Byte order of IFF words.
#include "byte_order.h"

void SwapWordBytes(void* buffer, int32_t byteCount) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  for (int32_t at = 0; at + 4 <= byteCount; at += 4) {
    uint8_t b0 = bytes[at], b1 = bytes[at + 1];
    bytes[at] = bytes[at + 3];
    bytes[at + 1] = bytes[at + 2];
    bytes[at + 2] = b1;
    bytes[at + 3] = b0;
  }
}
