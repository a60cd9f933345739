// The subcommands of the ilbm command. Each returns the process exit status.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "module_loader.h"

using Arguments = std::vector<std::string>;

int RunInfo(const FilterModule& module, const Arguments& args);
int RunLoad(const FilterModule& module, const Arguments& args);
int RunSave(const FilterModule& module, const Arguments& args);
int RunDelete(const FilterModule& module, const Arguments& args);

// One error line on standard error, naming the file and what the result code means.
int ReportFailure(const std::string& file, int result);
int ReportUsage(const std::string& message, const char* usage);
// fltInfo of one page of a file the caller opened through the kernel.
int32_t DescribePage(const FilterModule& module, int32_t handle, uint32_t page, FileInfo* info);
// Parses a page number option value; false when it is not a whole number.
bool ParsePageNumber(const std::string& text, long long* page);
