// Finding and describing one page of an ILBM file: the outer group, the CAT walk, the chunks.
#pragma once

#include <stdint.h>

#include "../Common/ilbm_records.h"

// ReadCatEntryHeader results other than failures.
enum : int32_t {
  CatEntryPage = 1,       // FORM of type ILBM
  CatEntryNotForm = 2,
  CatEntryOtherForm = 3,
  CatEntryEndOfFile = 4,
};

enum : int32_t { CompressionNameCount = 10 };
extern const char16_t CompressionNames[CompressionNameCount][CompressionNameUnits];

int32_t ProbeContainer(int32_t file, ImageDescriptor* descriptor);
int32_t ReadCatEntryHeader(int32_t file, int32_t* skipCount);
int32_t ScanFormChunks(int32_t file, ImageDescriptor* descriptor);
