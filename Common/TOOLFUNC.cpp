// ByteRun1 unpacking (reading) and packing (writing) of body rows.
#include "TOOLFUNC.h"

#include "../host/kernel.h"
#include "../host/results.h"

// ---- Unpacking ----

int32_t UnpackByteRun1Row(ImageDescriptor*, int32_t, uint8_t*, int32_t) { return ResultNotSupported; }

// ---- Packing ----

int32_t PackByteRun1(const uint8_t*, int32_t, uint8_t*) { return 0; }

int32_t PackByteRun1Row(int32_t, const uint8_t*, int32_t) { return ResultNotSupported; }
