// ByteRun1 unpacking (reading) and packing (writing) of body rows.
#include "TOOLFUNC.h"

#include "../host/kernel.h"
#include "../host/results.h"
#include "kernel_io.h"

#include <string.h>

// ---- Unpacking ----

// Bytes to read for one packed row: enough for the worst case of every row the page can hold,
// mask plane included (an incompressible row grows by one byte in 128, plus slack).
static int32_t PackedReadSize(const ImageDescriptor* descriptor) {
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
  int32_t at = 0;  // read position
  if (result == ResultSuccess) {
    int32_t i = 0;
    while (i < outputLength) {
      if (at >= got) {
        result = ResultRunPastInput;
        break;
      }
      int32_t n = static_cast<int8_t>(packed[at]);
      if (n >= 0) {
        if (i + n + 1 > outputLength) {
          result = ResultBadFile;
          break;
        }
        if (at + 1 + n + 1 > got) {
          result = ResultRunPastInput;
          break;
        }
        memcpy(output + i, packed + at + 1, static_cast<size_t>(n + 1));
        i += n + 1;
        at += n + 2;
      } else if (n != -128) {
        if (i + 1 - n > outputLength) {
          result = ResultBadFile;
          break;
        }
        if (at + 1 >= got) {
          result = ResultRunPastInput;
          break;
        }
        memset(output + i, packed[at + 1], static_cast<size_t>(1 - n));
        i += 1 - n;
        at += 2;
      } else {
        at += 1;
      }
    }
    // Give back what the bulk read took beyond this row, so the next row starts right.
    if (at < got && KernelSeek(file, at - got, KernelSeekCurrent) < 0 && result == ResultSuccess) {
      result = ResultSeekFailed;
    }
  }
  KernelRelease(packed, KERNEL_TAG);
  return result;
}

// ---- Packing ----

int32_t PackByteRun1(const uint8_t*, int32_t, uint8_t*) { return 0; }

int32_t PackByteRun1Row(int32_t, const uint8_t*, int32_t) { return ResultNotSupported; }
