// Runs the built ilbm command and captures what it prints (Linux builds; the Windows suites
// have no shell, and run it directly where a test needs nothing more).
#pragma once

#include <string>
#include <vector>

namespace testhost {

struct ToolRun {
  int status = -1;     // exit status
  std::string output;  // standard output and standard error together
};

// Whether a shell runs the tool (not in the Windows suites). RunTool itself works there
// too, without a shell, for tests that need nothing more.
bool CanRunTool();
// Arguments are passed through the shell, each single-quoted (on Windows, straight to the
// program through CreateProcess, each double-quoted, the output's CR LF read as LF).
ToolRun RunTool(std::initializer_list<std::string> arguments);
ToolRun RunTool(const std::vector<std::string>& arguments);
// The shell words that run the tool with these arguments, to build pipelines from.
std::string ToolCommand(const std::vector<std::string>& arguments);
// One word for the shell, single-quoted.
std::string ShellQuoted(const std::string& word);
// Runs a shell command line as it stands; `output` is its standard output alone.
ToolRun RunShell(const std::string& command);

#if defined(_WIN32)
// A program started through CreateProcess with its standard output and standard error on one
// pipe, not yet waited for (the handles as void*, to keep <windows.h> out of the tests).
struct StartedProgram {
  void* process = nullptr;
  void* thread = nullptr;
  void* output = nullptr;  // the pipe's read end
};
// Starts `program` with the arguments, each double-quoted; `environment`, NAME=VALUE when not
// empty, is set for this program alone (it inherits it). No process when it cannot start.
StartedProgram StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& environment = "");
// Appends the rest of its output to `output`, waits for it to end and closes its handles; its
// exit status, -1 when it never started.
int FinishProgram(const StartedProgram& started, std::string* output);
#endif

// The widths of the pages of a file, as `ilbm info --all` reports them (tests tell pages apart
// by width); empty when the tool fails.
std::vector<int> PageWidths(const std::string& file);

}  // namespace testhost
