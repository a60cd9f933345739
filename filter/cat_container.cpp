// The multi-page CAT container, changed in place.
#include "cat_container.h"

#include "../host/results.h"

int32_t FindCatPage(int32_t, int32_t, int32_t*, int32_t* last) { *last = 0; return 0; }
int32_t MoveFileTail(int32_t, int32_t, int32_t) { return ResultNotSupported; }
int32_t WriteCatHeader(int32_t) { return ResultNotSupported; }
int32_t FinishCat(int32_t) { return ResultNotSupported; }
