// Writing helpers: splitting a host row into bit-planes and writing one body row.
#pragma once

#include <stdint.h>

#include "ilbm_records.h"

// Splits the host row into the body row buffer and writes it, packed or not by the format
// code, with the kernels the save's write state chose at its first row. The rows are
// gathered into writes of 64 KiB or more, which FlushBodyRows finishes; a write that fails
// is reported by the row that makes it or by FlushBodyRows. 1, -3 (no memory for the
// gathered rows) or -5 (a short write).
int32_t EncodeBodyRow(ImageDescriptor* descriptor, uint8_t* bodyRowBuffer, int32_t file,
                      const uint8_t* hostRow);

// Writes the plane rows, every byte of them, from the host row's pixels with the save's
// kernels: the host row is one bit stream of BitsPerPixel-bit values, most significant bit
// first; a value's top bit goes to the highest plane. Where the host row is used up first,
// the rest of the plane rows is 0.
void SplitPlanes(uint8_t** planeRows, const ImageDescriptor* descriptor, const uint8_t* hostRow,
                 int32_t hostRowLength);

// Adds the body row to the gathered rows: ByteRun1 for format codes 111 and 112, each plane
// row packed on its own, as it stands for 303 and 304, nothing for any other code. 1, or -5
// when gathering it needs a write that fails.
int32_t WriteBodyPlaneRow(ImageDescriptor* descriptor, uint8_t* bodyRowBuffer, int32_t file);

// Writes the rows EncodeBodyRow gathered and releases its buffer; due before anything else
// is done to the file. 1 or -5.
int32_t FlushBodyRows(ImageDescriptor* descriptor, int32_t file);
