// Runs the built ilbm command and captures what it prints (Linux builds; the Windows suite
// has no shell to run it through and skips).
#pragma once

#include <string>
#include <vector>

namespace testhost {

struct ToolRun {
  int status = -1;     // exit status
  std::string output;  // standard output and standard error together
};

bool CanRunTool();
// Arguments are passed through the shell, each single-quoted.
ToolRun RunTool(std::initializer_list<std::string> arguments);
ToolRun RunTool(const std::vector<std::string>& arguments);
// The shell words that run the tool with these arguments, to build pipelines from.
std::string ToolCommand(const std::vector<std::string>& arguments);
// One word for the shell, single-quoted.
std::string ShellQuoted(const std::string& word);
// Runs a shell command line as it stands; `output` is its standard output alone.
ToolRun RunShell(const std::string& command);

}  // namespace testhost
