// The four exports of the filter module, as a host calls them.
#pragma once

#include <stdint.h>

#include "callconv.h"
#include "records.h"

TK_EXTERN_C int32_t TK_STDCALL fltInfo(InfoRequest* request);
TK_EXTERN_C int32_t TK_STDCALL fltLoad(LoadRequest* request);
TK_EXTERN_C int32_t TK_STDCALL fltSave(SaveRequest* request);
TK_EXTERN_C int32_t TK_STDCALL fltDeletePage(DeletePageRequest* request);

typedef int32_t(TK_STDCALL* FltInfoFunction)(InfoRequest*);
typedef int32_t(TK_STDCALL* FltLoadFunction)(LoadRequest*);
typedef int32_t(TK_STDCALL* FltSaveFunction)(SaveRequest*);
typedef int32_t(TK_STDCALL* FltDeletePageFunction)(DeletePageRequest*);
