// The subcommands of the ilbm command. Each returns the process exit status.
#pragma once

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
// Parses a page number option value; false when it is not a whole number.
bool ParsePageNumber(const std::string& text, long long* page);
