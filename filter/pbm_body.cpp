// FORM PBM rows: read or unpack the row's bytes, then pack their values at the page's depth.
#include "pbm_body.h"

#include <string.h>


namespace {

// The low `bits` bits of each byte, most significant bit first; returns the bytes written.
int32_t PackValues(const uint8_t* bytes, int32_t count, int32_t bits, uint8_t* out) {
  uint32_t mask = (1u << bits) - 1;
  uint32_t pending = 0;
  int32_t pendingBits = 0;
  int32_t written = 0;
  for (int32_t x = 0; x < count; ++x) {
    pending = pending << bits | (bytes[x] & mask);
    pendingBits += bits;
    if (pendingBits >= 8) {
      pendingBits -= 8;
      out[written++] = static_cast<uint8_t>(pending >> pendingBits);
    }
  }
  if (pendingBits > 0) out[written++] = static_cast<uint8_t>(pending << (8 - pendingBits));
  return written;
}

}  // namespace

void DescribePbmPage(ImageDescriptor* descriptor) {
  // No planes in the file; a mask plane has no place in a chunky row either.
  descriptor->PlaneRowBytes = 0;
  descriptor->BodyRowBytes = (descriptor->Width + 1) & ~1;
}

void PackPbmRow(const ImageDescriptor* descriptor, const uint8_t* bodyRowBuffer, uint8_t* target, int32_t length) {
  const IlbmHeaderState* state = HeaderState(descriptor);
  int32_t width = descriptor->Width;
  int32_t planes = BmhdPlaneCount(state);
  int32_t written;
  if (planes == 8) {
    // A page of no width has no row to copy into (its row buffer may be null).
    if (width > 0) memcpy(target, bodyRowBuffer, static_cast<size_t>(width));
    written = width;
  } else {
    written = PackValues(bodyRowBuffer, width, planes, target);
  }
  if (written < length) memset(target + written, 0, static_cast<size_t>(length - written));
}
