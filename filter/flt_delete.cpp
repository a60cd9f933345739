// fltDeletePage.
#include "entry_common.h"

TK_EXTERN_C FLT_EXPORT int32_t TK_STDCALL fltDeletePage(DeletePageRequest*) { return ResultNotSupported; }
