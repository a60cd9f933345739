// ByteRun1 of whole body rows: the window a packed row is sought in (reading) and packing
// (writing); the kernels that do the work are in kernels/.
#include "TOOLFUNC.h"

int32_t PackedReadSize(const ImageDescriptor* descriptor) {
  int32_t byPixelBits = 2 * descriptor->BitsPerPixel * descriptor->PlaneRowBytes + 5;
  int32_t byBodyRow = 2 * descriptor->BodyRowBytes + 5;
  return byPixelBits > byBodyRow ? byPixelBits : byBodyRow;
}

int32_t PackByteRun1Row(const KernelTable* kernels, const uint8_t* source, int32_t length, int32_t planeRowBytes,
                        uint8_t* output) {
  int32_t count = 0;
  int32_t stream = planeRowBytes > 0 ? planeRowBytes : length;
  for (int32_t at = 0; at < length; at += stream) {
    int32_t piece = length - at < stream ? length - at : stream;
    count += kernels->PackByteRun1(source + at, piece, output + count);
  }
  return count;
}
