#include "stdin_input.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// A fixed buffer, so the signal handler can remove the file without allocating.
char gSpoolPath[4096] = "";
bool gSpooled = false;

#if !defined(_WIN32)
void RemoveOnSignal(int signal) {
  if (gSpoolPath[0]) unlink(gSpoolPath);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}
#endif

// An empty file of a fresh name in the system's temporary folder, open for writing.
FILE* CreateSpoolFile(std::string* error) {
#if defined(_WIN32)
  char folder[MAX_PATH];
  DWORD n = GetTempPathA(MAX_PATH, folder);
  if (n == 0 || n > MAX_PATH) folder[0] = '.', folder[1] = '\0';
  if (!GetTempFileNameA(folder, "ilb", 0, gSpoolPath)) {
    *error = "cannot make a temporary file for standard input";
    return nullptr;
  }
  FILE* f = std::fopen(gSpoolPath, "wb");
#else
  const char* folder = std::getenv("TMPDIR");
  if (!folder || !*folder) folder = "/tmp";
  std::snprintf(gSpoolPath, sizeof gSpoolPath, "%s/ilbm-stdin-XXXXXX", folder);
  int fd = mkstemp(gSpoolPath);
  FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (fd >= 0 && !f) close(fd);
#endif
  if (!f) {
    *error = std::string("cannot make a temporary file for standard input: ") + std::strerror(errno);
    if (gSpoolPath[0]) std::remove(gSpoolPath);
    gSpoolPath[0] = '\0';
  }
  return f;
}

bool SpoolStandardInput(std::string* error) {
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
#else
  std::signal(SIGINT, RemoveOnSignal);
  std::signal(SIGTERM, RemoveOnSignal);
  std::signal(SIGHUP, RemoveOnSignal);
  std::signal(SIGPIPE, RemoveOnSignal);
#endif
  std::atexit(RemoveSpooledInput);
  FILE* f = CreateSpoolFile(error);
  if (!f) return false;
  static char buffer[1 << 16];
  size_t n;
  bool failed = false;
  while (!failed && (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) failed = std::fwrite(buffer, 1, n, f) != n;
  const bool readFailed = std::ferror(stdin) != 0;
  if (std::fclose(f) != 0) failed = true;
  if (readFailed || failed) {
    *error = readFailed ? "cannot read standard input" : "cannot write the temporary copy of standard input";
    RemoveSpooledInput();
    return false;
  }
  return true;
}

}  // namespace

bool InputPath(const std::string& name, std::string* path, std::string* error) {
  if (name != "-") {
    *path = name;
    return true;
  }
  if (!gSpooled) {
    gSpooled = true;
    if (!SpoolStandardInput(error)) return false;
  }
  if (!gSpoolPath[0]) {
    *error = "standard input could not be read";
    return false;
  }
  *path = gSpoolPath;
  return true;
}

void RemoveSpooledInput() {
  if (gSpoolPath[0]) std::remove(gSpoolPath);
  gSpoolPath[0] = '\0';
}
