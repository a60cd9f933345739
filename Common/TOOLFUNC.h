// ByteRun1, the run-length packing of ILBM body rows, both ways, a whole body row at a time
// (the kernels for one stream of bytes, UnpackByteRun1 and PackByteRun1 among them, are in
// kernels/kernels.h).
#pragma once

#include <stdint.h>

#include "ilbm_records.h"
#include "kernels/kernel_table.h"

// The bytes within which the packed form of one body row is sought: enough for the worst
// case of every row the page can hold, mask plane included (an incompressible row grows by
// one byte in 128, plus slack). A row whose packed form is longer is refused.
int32_t PackedReadSize(const ImageDescriptor* descriptor);

// Unpacks one whole body row (all plane rows and the mask row as one stream) of
// outputLength bytes from the file's current position, through one bulk read; the bytes
// read past the row are given back with a seek. 1, -3 (no read buffer), -7 (read failed),
// -15 (nothing left to read), -9 (a run or literal passes the row's end) or -37 (the packed
// data needs more bytes than were read).
int32_t UnpackByteRun1Row(ImageDescriptor* descriptor, int32_t file, uint8_t* output,
                          int32_t outputLength);

// Packs a body row of length bytes into output (2 × length + 5 bytes) with the packer of
// the save's kernels and returns the count of bytes made. Each plane row of planeRowBytes
// is a stream of its own, as EA's ILBM readers and writers have it and as readers that
// unpack plane row by plane row need: no run or literal crosses from one plane row into the
// next (0 packs the row as one stream).
int32_t PackByteRun1Row(const KernelTable* kernels, const uint8_t* source, int32_t length, int32_t planeRowBytes,
                        uint8_t* output);
