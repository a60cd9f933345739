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

ToolRun RunTool(std::initializer_list<std::string> arguments) {
  ToolRun run;
#if !defined(_WIN32)
  std::string command = "'" ILBM_TOOL_PATH "'";
  for (const std::string& a : arguments) {
    std::string quoted;
    for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += " '" + quoted + "'";
  }
  command += " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#else
  (void)arguments;
#endif
  return run;
}

}  // namespace testhost
