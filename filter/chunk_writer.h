// Writing the FORM ILBM of one page around its body rows: FORM and BMHD, CMAP, the BODY
// header, and the pads and sizes at the end.
#pragma once

#include <stdint.h>

#include "Common/ilbm_records.h"

// Fills the cleared descriptor from the request and its bitmap. Always 1.
int32_t PrepareSaveDescriptor(ImageDescriptor* descriptor, const SaveRequest* request);

// At the current position: "FORM", a size left to FinishForm, "ILBM" and the BMHD chunk.
// ResultSuccess, ResultSeekFailed (position unknown or a seek failed) or ResultWriteFailed.
int32_t WriteFormHeader(ImageDescriptor* descriptor, int32_t file);

// The CMAP chunk of 2^BitsPerPixel entries from the host's palette record; nothing above 8
// bits per pixel. ResultSuccess or ResultWriteFailed.
int32_t WriteColorMap(ImageDescriptor* descriptor, int32_t file, const PaletteRecord* palette);

// "BODY" and room for its size; notes where the body data starts. ResultSuccess, ResultSeekFailed or ResultWriteFailed.
int32_t BeginBody(int32_t file, ImageDescriptor* descriptor);

// Pads the BODY and the FORM to even lengths and fills in their sizes. ResultSuccess, ResultSeekFailed or ResultWriteFailed.
int32_t FinishForm(ImageDescriptor* descriptor, int32_t file);
