// The steps of a save that depend on the kind of file: opening or creating it by format
// code, and moving a new page of a multi-page file to the place asked for.
#pragma once

#include <stdint.h>

#include "../host/records.h"

// 1 and an open handle in *file, or -14, -9, -16 (or -7, -4, -5 from the header read or the
// new CAT header) with nothing open and *file set to -1.
int32_t OpenForSave(const SaveRequest* request, int32_t* file);

// Called once the new page stands complete at the end of the file. 1, or the failure of a
// page walk (-7, -9, -4, 0), of the copy buffer (-3) or of a move (-7, -5, -4). The buffer
// and both walks come before anything is moved, so their failures leave the file as it was.
int32_t PlaceNewPage(const SaveRequest* request, int32_t file);
