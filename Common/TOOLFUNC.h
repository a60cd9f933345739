// ByteRun1, the run-length packing of ILBM body rows, both ways.
#pragma once

#include <stdint.h>

#include "ilbm_records.h"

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

// Unpacks outputLength bytes from the available packed bytes; *used receives the bytes taken
// (a control byte that fails is not taken). 1, -9 (a run or literal passes the row's end,
// tested first) or -37 (the packed data needs more than the available bytes).
int32_t UnpackByteRun1(const uint8_t* packed, int32_t available, uint8_t* output,
                       int32_t outputLength, int32_t* used);
// The same one segment at a time with every check: the reference for UnpackByteRun1.
int32_t UnpackByteRun1Plain(const uint8_t* packed, int32_t available, uint8_t* output,
                            int32_t outputLength, int32_t* used);

// Packs a body row of length bytes and writes it with one kernel write. Each plane row of
// planeRowBytes is a stream of its own, as EA's ILBM readers and writers have it and as
// readers that unpack plane row by plane row need: no run or literal crosses from one plane
// row into the next (0 packs the row as one stream). 1, -3 (no pack buffer) or -5 (the
// write was short or failed).
int32_t PackByteRun1Row(int32_t file, const uint8_t* source, int32_t length,
                        int32_t planeRowBytes);

// The packer itself: packs length bytes into output, which must hold 2 × length + 5 bytes,
// and returns the count of bytes it produced (0 for length below 2).
int32_t PackByteRun1(const uint8_t* source, int32_t length, uint8_t* output);
