// ByteRun1 unpacking (reading) and packing (writing) of whole body rows; the kernels that
// do the work are in kernels/.
#include "TOOLFUNC.h"

#include "../host/kernel.h"
#include "../host/results.h"
#include "kernel_io.h"

#include <string.h>

// ---- Unpacking ----

int32_t PackedReadSize(const ImageDescriptor* descriptor) {
  int32_t byPixelBits = 2 * descriptor->BitsPerPixel * descriptor->PlaneRowBytes + 5;
  int32_t byBodyRow = 2 * descriptor->BodyRowBytes + 5;
  return byPixelBits > byBodyRow ? byPixelBits : byBodyRow;
}

int32_t UnpackByteRun1Row(ImageDescriptor* descriptor, int32_t file, uint8_t* output,
                          int32_t outputLength) {
  int32_t readSize = PackedReadSize(descriptor);
  auto* packed = static_cast<uint8_t*>(KernelAllocate(readSize, 1, KERNEL_TAG));
  if (!packed) return ResultNoWorkMemory;
  int32_t got = ReadFully(file, packed, readSize);
  int32_t result = got < 0 ? ResultReadFailed : got == 0 ? ResultEndOfData : ResultSuccess;
  if (result == ResultSuccess) {
    int32_t at = 0;
    result = UnpackByteRun1(packed, got, output, outputLength, &at);
    // Give back what the bulk read took beyond this row, so the next row starts right.
    if (at < got && KernelSeek(file, at - got, KernelSeekCurrent) < 0 && result == ResultSuccess) {
      result = ResultSeekFailed;
    }
  }
  KernelRelease(packed, KERNEL_TAG);
  return result;
}

// ---- Packing ----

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
