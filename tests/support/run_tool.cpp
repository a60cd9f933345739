#include "support/run_tool.h"

#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#else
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

#if defined(_WIN32)

ToolRun RunTool(const std::vector<std::string>& arguments) {
  ToolRun run;
  std::string command = "\"" ILBM_TOOL_PATH "\"";
  for (const std::string& a : arguments) command += " \"" + a + "\"";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return run;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  CloseHandle(writeEnd);
  if (started) {
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0) run.output.append(buffer, n);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    run.status = static_cast<int>(code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  CloseHandle(readEnd);
  std::string lines;
  for (size_t i = 0; i < run.output.size(); ++i)
    if (!(run.output[i] == '\r' && i + 1 < run.output.size() && run.output[i + 1] == '\n')) lines += run.output[i];
  run.output = lines;
  return run;
}

#else

ToolRun RunTool(const std::vector<std::string>& arguments) { return RunShell(ToolCommand(arguments) + " 2>&1"); }

#endif

ToolRun RunTool(std::initializer_list<std::string> arguments) {
  return RunTool(std::vector<std::string>(arguments));
}

}  // namespace testhost
