#include "tests/support/unpack_row.h"

#include "Common/TOOLFUNC.h"
#include "Common/kernel_io.h"
#include "Common/kernels/kernels.h"
#include "host/kernel.h"
#include "host/results.h"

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
    if (at < got && KernelSeek(file, at - got, KernelSeekCurrent) < 0 && result == ResultSuccess) {
      result = ResultSeekFailed;
    }
  }
  KernelRelease(packed, KERNEL_TAG);
  return result;
}
