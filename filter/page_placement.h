// The steps of a save that depend on the kind of file: opening or creating it by format
// code, and, once the new page is written, moving it where it belongs. A file that existed
// keeps every byte it had until the new page stands complete.
#pragma once

#include <stdint.h>

#include "host/records.h"
#include "cat_container.h"

enum : int32_t {
  SaveIntoNewFile = 1,  // created by the save
  SaveExtendingCat,     // a CAT that gains a page (appended, inserted or replacing one)
  SaveReplacingFile,    // an existing file that the new file replaces once it is complete
};

struct SaveTarget {
  int32_t file;        // the open handle, or -1
  int32_t kind;        // SaveIntoNewFile, ...
  int32_t formatCode;
  int32_t oldLength;   // the file's length before the save
  int32_t pageAt;      // where the new FORM is written
  uint8_t oldCatSize[4];
  CatWalk walk;        // extending: the old members and the place of the page the options name
};

// 1 and an open file in target->file, or ResultOpenWriteFailed, ResultBadFile, ResultNotSupported (or ResultReadFailed, ResultSeekFailed, ResultWriteFailed from the checks of an
// existing CAT or the new CAT header) with nothing open and target->file -1. An existing CAT
// to be extended is walked whole first; nothing is written to a file that is refused.
int32_t OpenForSave(const SaveRequest* request, SaveTarget* target);

// Makes room for the new page behind the old bytes and leaves the position where its FORM
// begins. 1 or a failure, the file then as it was.
int32_t StartNewPage(SaveTarget* target);

// Called once the page was written (written = 1) or failed (any other value). A failure, or
// one of the placement before any old byte was overwritten, cuts the new bytes off again and
// leaves the old file as it was; written is then returned, or the placement's failure.
int32_t FinishSave(const SaveRequest* request, SaveTarget* target, int32_t written);
