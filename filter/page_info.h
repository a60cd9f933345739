// The host's description of a page from the shared walk's facts, for a program beside the
// module that lists many pages of one file in one walk (the ilbm command, through
// ScanEveryPage): the fields fltInfo would write, made by the module's own code.
#pragma once

#include <stdint.h>

#include "Common/page_rules.h"
#include "host/records.h"

// Fills the FileInfo fields fltInfo fills, for the page `facts` describe (judged
// PageReasonFine) as page facts->PageNumber of `pageCount`. Other fields keep what they hold.
void DescribePageInfo(const PageFacts* facts, int32_t pageCount, FileInfo* info);
