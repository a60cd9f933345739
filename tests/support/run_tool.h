// Runs the built ilbm command and captures what it prints (Linux builds; the Windows suite
// has no shell to run it through and skips).
#pragma once

#include <string>

namespace testhost {

struct ToolRun {
  int status = -1;     // exit status
  std::string output;  // standard output and standard error together
};

bool CanRunTool();
// Arguments are passed through the shell, each single-quoted.
ToolRun RunTool(std::initializer_list<std::string> arguments);

}  // namespace testhost
