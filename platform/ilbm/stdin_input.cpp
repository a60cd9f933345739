#include "stdin_input.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>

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

// The temporary copy is removed at the end, also on an interrupt.
void RemoveSpoolAtExit() {
#if !defined(_WIN32)
  std::signal(SIGINT, RemoveOnSignal);
  std::signal(SIGTERM, RemoveOnSignal);
  std::signal(SIGHUP, RemoveOnSignal);
  std::signal(SIGPIPE, RemoveOnSignal);
#endif
  std::atexit(RemoveSpooledInput);
}

// Copies `in` to the fresh temporary file; false and a reason naming `what` on failure.
bool SpoolFrom(FILE* in, const char* what, std::string* error) {
  FILE* f = CreateSpoolFile(error);
  if (!f) return false;
  static char buffer[1 << 16];
  size_t n;
  bool failed = false;
  while (!failed && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0) failed = std::fwrite(buffer, 1, n, f) != n;
  const bool readFailed = std::ferror(in) != 0;
  if (std::fclose(f) != 0) failed = true;
  if (readFailed || failed) {
    *error = std::string(readFailed ? "cannot read " : "cannot write the temporary copy of ") + what;
    RemoveSpooledInput();
    return false;
  }
  return true;
}

bool SpoolStandardInput(std::string* error) {
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  RemoveSpoolAtExit();
  return SpoolFrom(stdin, "standard input", error);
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

bool MendedCutInput(const std::string& name, const std::string& path, std::string* mended, std::string* error) {
  // A named file is copied into the temporary file, which standard input then does not use.
  if (name != "-") {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) {
      *error = std::string("cannot open the file for reading: ") + std::strerror(errno);
      return false;
    }
    RemoveSpoolAtExit();
    const bool copied = SpoolFrom(in, "the file", error);
    std::fclose(in);
    if (!copied) return false;
    gSpooled = true;
  }
  if (!gSpoolPath[0]) {
    *error = "no copy of the file could be made";
    return false;
  }
  FILE* f = std::fopen(gSpoolPath, "r+b");
  bool ok = f && std::fseek(f, 0, SEEK_END) == 0;
  const long length = ok ? std::ftell(f) : -1;
  ok = ok && length >= 12 && std::fseek(f, 4, SEEK_SET) == 0;
  const uint32_t size = static_cast<uint32_t>(length - 8);
  const unsigned char bytes[4] = {static_cast<unsigned char>(size >> 24), static_cast<unsigned char>(size >> 16),
                                  static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)};
  ok = ok && std::fwrite(bytes, 1, 4, f) == 4;
  if (f && std::fclose(f) != 0) ok = false;
  if (!ok) {
    *error = "cannot mend the copy of the file";
    return false;
  }
  *mended = gSpoolPath;
  return true;
}

void RemoveSpooledInput() {
  if (gSpoolPath[0]) std::remove(gSpoolPath);
  gSpoolPath[0] = '\0';
}
