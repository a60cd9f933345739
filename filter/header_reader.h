// Finding and describing one page of an ILBM file for the host: the outer group, the CAT
// walk and the chunks, through the shared walk of Common/page_rules.
#pragma once

#include <stdint.h>

#include "Common/ilbm_records.h"
#include "Common/page_rules.h"

enum : int32_t { CompressionNameCount = 19 };
extern const char16_t CompressionNames[CompressionNameCount][CompressionNameUnits];

// The facts of a page that keeps its rules into the state the descriptor links to, and its
// description into the descriptor.
void DescribePage(const PageFacts* facts, ImageDescriptor* descriptor);

// What fltInfo writes into the host's FileInfo of a described page.
void CopyDescriptionToInfo(const ImageDescriptor* descriptor, FileInfo* info);

// The result code the module gives for a walk's reason.
int32_t PageReasonResult(PageReason reason);

// Finds the page the descriptor's PageNumber asks for (beyond the last: the last), judges
// it and fills descriptor and state. ResultSuccess or the result code of the first rule
// the file breaks (PageReasonResult).
int32_t ProbeContainer(int32_t file, ImageDescriptor* descriptor);
