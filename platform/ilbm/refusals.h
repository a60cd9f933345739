// Why the module refused a file, in words: the module answers with a few general result
// codes, and the command's own walk of the headers tells which rule the page broke.
#pragma once

#include <stdint.h>

#include <string>

// The specific reason for `result` on page `page` of the file at `path`; empty where the walk
// knows no more than the result code says.
std::string RefusalReason(const std::string& path, uint32_t page, int32_t result);
// Reports a failed description or load of a page ("ilbm: NAME: REASON (result N)"), the
// specific reason where there is one; returns ExitFailure.
int ReportPageFailure(const std::string& name, const std::string& path, uint32_t page, int32_t result);
// The same for a file a save adds to or a deletion changes: only its outer group is judged.
int ReportFileFailure(const std::string& name, const std::string& path, int32_t result, bool deleting);
