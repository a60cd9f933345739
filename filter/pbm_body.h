// FORM PBM, the chunky pages of DOS paint programs: one byte per pixel, rows of even length,
// each row unpacked or a ByteRun1 stream of its own.
#pragma once

#include <stdint.h>

#include "../Common/ilbm_records.h"

// Body row sizes of a PBM page, after the ILBM description of its BMHD: 1 to 8 planes only
// (the value of a pixel is the low nPlanes bits of its byte). ResultSuccess, ResultBadFile (no planes) or ResultNotSupported.
int32_t DescribePbmPage(ImageDescriptor* descriptor);

// One row from the file's current position into target, packed at nPlanes bits per pixel
// as MergePlanes packs an ILBM row; target's length bytes past the pixels are 0.
// ResultSuccess, ResultReadFailed (an unpacked row cut short) or the result of UnpackByteRun1Row.
int32_t DecodePbmRow(ImageDescriptor* descriptor, int32_t file, uint8_t* bodyRowBuffer,
                     uint8_t* target, int32_t length);
