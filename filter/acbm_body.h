// FORM ACBM, contiguous planes: the ABIT chunk holds all rows of plane 0, then all rows of
// plane 1, and so on (a mask plane, if any, last), unpacked.
#pragma once

#include <stdint.h>

#include "Common/ilbm_records.h"

// Reads the page's image planes, planeBytes each, from the ABIT data at the file's current
// position into planes. ResultSuccess, ResultReadFailed (cut short or a failed read) or ResultBadFile (the ABIT is too small).
int32_t LoadAcbmPlanes(const ImageDescriptor* descriptor, int32_t file, uint8_t* planes,
                       int32_t planeBytes);
