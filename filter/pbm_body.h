// FORM PBM, the chunky pages of DOS paint programs: one byte per pixel, rows of even length,
// each row unpacked or a ByteRun1 stream of its own.
#pragma once

#include <stdint.h>

#include "Common/ilbm_records.h"

// Body row sizes of a PBM page, after the ILBM description of its BMHD (the page's rules
// allow 1 to 8 planes: the value of a pixel is the low nPlanes bits of its byte).
void DescribePbmPage(ImageDescriptor* descriptor);

// One body row, read as ILBM rows are (DecodeBodyRow), into target, packed at nPlanes bits
// per pixel as MergePlanes packs an ILBM row; target's length bytes past the pixels are 0.
void PackPbmRow(const ImageDescriptor* descriptor, const uint8_t* bodyRow, uint8_t* target, int32_t length);
