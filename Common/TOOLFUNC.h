// ByteRun1, the run-length packing of ILBM body rows, a whole body row at a time
// (the kernels for one stream of bytes, UnpackByteRun1 and PackByteRun1 among them, are in
// kernels/kernels.h).
#pragma once

#include <stdint.h>

#include "Common/kernels/kernel_table.h"
#include "ilbm_records.h"

// The bytes within which the packed form of one body row is sought: enough for the worst
// case of every row the page can hold, mask plane included (an incompressible row grows by
// one byte in 128, plus slack). A row whose packed form is longer is refused.
int32_t PackedReadSize(const ImageDescriptor* descriptor);

// Packs a body row of length bytes into output (2 × length + 5 bytes) with the packer of
// the save's kernels and returns the count of bytes made. Each plane row of planeRowBytes
// is a stream of its own, as EA's ILBM readers and writers have it and as readers that
// unpack plane row by plane row need: no run or literal crosses from one plane row into the
// next (0 packs the row as one stream).
int32_t PackByteRun1Row(const KernelTable* kernels, const uint8_t* source, int32_t length, int32_t planeRowBytes,
                        uint8_t* output);
