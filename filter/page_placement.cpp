// Opening a file for a save, and placing a new page of a multi-page file.
#include "page_placement.h"

#include "../host/results.h"

int32_t OpenForSave(const SaveRequest*, int32_t*) { return ResultNotSupported; }
int32_t PlaceNewPage(const SaveRequest*, int32_t) { return ResultSuccess; }
