// One whole packed body row unpacked straight from a file, the way a reader without a
// read-ahead would do it: one bulk read of the page's packed read size, the bytes beyond the
// row given back with a seek. Tests and benchmarks use it to look at the unpacking kernel's
// results and costs on a file.
#pragma once

#include <stdint.h>

#include "Common/ilbm_records.h"

// 1, -3 (no read buffer), -7 (read failed), -15 (nothing left to read), -9 (a run or literal
// passes the row's end) or -37 (the packed data needs more bytes than were read).
int32_t UnpackByteRun1Row(ImageDescriptor* descriptor, int32_t file, uint8_t* output,
                          int32_t outputLength);
