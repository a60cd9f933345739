/*
 * Runs the built tool and hands back its exit status and output. Without Windows, the arguments
 * are quoted into one shell line that RunShell reads through popen. On Windows, StartProgram
 * creates the process with a pipe, and FinishProgram must follow to drain it, wait and close the
 * handles. PageWidths works on top of either path by searching the captured text.
 */
#include "tests/support/run_tool.h"

#include <cstdio>
#include <cstdlib>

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
  // A single quote cannot appear inside single quotes, so it closes the word, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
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
  // A shell ended by a signal has no exit status and reports -1, the same as a pipe that never
  // opened.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#else
  (void)command;
#endif
  return run;
}

#if defined(_WIN32)

StartedProgram StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& environment) {
  StartedProgram started;
  std::string command = "\"" + program + "\"";
  for (const std::string& a : arguments) command += " \"" + a + "\"";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return started;
  // The pipe was made with both ends inheritable; the child needs just the write end, so the read
  // end is withdrawn.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  // For X=1 the name is X and the value starts right after the equals sign.
  const size_t equals = environment.find('=');
  const std::string name = environment.substr(0, equals);
  // CreateProcessA gets no environment block, so the child copies this process's environment; the
  // variable has to be set before the call and is removed after it.
  if (!environment.empty()) SetEnvironmentVariableA(name.c_str(), environment.c_str() + equals + 1);
  PROCESS_INFORMATION process{};
  const BOOL ran = CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  if (!environment.empty()) SetEnvironmentVariableA(name.c_str(), nullptr);
  // The child has its own copy of this handle. Were this one left open, the reads in FinishProgram
  // would never see the pipe end.
  CloseHandle(writeEnd);
  if (!ran) {
    CloseHandle(readEnd);
    return started;
  }
  started.process = process.hProcess;
  started.thread = process.hThread;
  started.output = readEnd;
  return started;
}

int FinishProgram(const StartedProgram& started, std::string* output) {
  if (!started.process) return -1;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(started.output, buffer, sizeof buffer, &n, nullptr) && n > 0) output->append(buffer, n);
  // Waiting comes after the output is drained: a child blocked on a full pipe would never end.
  WaitForSingleObject(started.process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(started.process, &code);
  CloseHandle(started.process);
  CloseHandle(started.thread);
  CloseHandle(started.output);
  return static_cast<int>(code);
}

ToolRun RunTool(const std::vector<std::string>& arguments) {
  ToolRun run;
  run.status = FinishProgram(StartProgram(ILBM_TOOL_PATH, arguments), &run.output);
  std::string lines;
  // Only a CR directly before an LF is dropped; a lone CR stays in the output.
  for (size_t i = 0; i < run.output.size(); ++i)
    if (!(run.output[i] == '\r' && i + 1 < run.output.size() && run.output[i + 1] == '\n')) lines += run.output[i];
  run.output = lines;
  return run;
}

#else

// RunShell captures standard output alone, so standard error is joined to it here.
ToolRun RunTool(const std::vector<std::string>& arguments) { return RunShell(ToolCommand(arguments) + " 2>&1"); }

#endif

ToolRun RunTool(std::initializer_list<std::string> arguments) {
  return RunTool(std::vector<std::string>(arguments));
}

std::vector<int> PageWidths(const std::string& file) {
  ToolRun run = RunTool({"info", file, "--all"});
  std::vector<int> widths;
  if (run.status != 0) return widths;
  // The leading space keeps longer names that end in width= from matching, and 7 is the length of
  // the searched text, so atoi starts at the first digit.
  for (size_t at = run.output.find(" width="); at != std::string::npos; at = run.output.find(" width=", at + 1))
    widths.push_back(std::atoi(run.output.c_str() + at + 7));
  return widths;
}

}  // namespace testhost
