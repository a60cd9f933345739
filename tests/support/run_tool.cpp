#include "support/run_tool.h"

#include <cstdio>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace testhost {

bool CanRunTool() {
#if defined(_WIN32)
  return false;
#else
  return true;
#endif
}

std::string ShellQuoted(const std::string& word) {
  std::string quoted;
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return "'" + quoted + "'";
}

std::string ToolCommand(const std::vector<std::string>& arguments) {
  std::string command = ShellQuoted(ILBM_TOOL_PATH);
  for (const std::string& a : arguments) command += " " + ShellQuoted(a);
  return command;
}

ToolRun RunShell(const std::string& command) {
  ToolRun run;
#if !defined(_WIN32)
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#else
  (void)command;
#endif
  return run;
}

ToolRun RunTool(const std::vector<std::string>& arguments) { return RunShell(ToolCommand(arguments) + " 2>&1"); }

ToolRun RunTool(std::initializer_list<std::string> arguments) {
  return RunTool(std::vector<std::string>(arguments));
}

}  // namespace testhost
