#include "messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "host/results.h"

namespace {

bool gQuiet = false;
bool gVerbose = false;

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

}  // namespace

void SetVerbosity(bool quiet, bool verbose) {
  gQuiet = quiet;
  gVerbose = verbose && !quiet;
}

bool QuietWanted() { return gQuiet; }

int Fail(const std::string& name, const std::string& what) {
  std::fprintf(stderr, "ilbm: %s: %s\n", ShownName(name).c_str(), what.c_str());
  return ExitFailure;
}

std::string ResultCodeSuffix(int32_t result) {
  // The module's code says nothing more to a user than the words, except where it has none.
  const std::string unknown = ResultMeaning(-0x7FFFFFFF);
  if (!gVerbose && ResultMeaning(result) != unknown) return "";
  return " (result " + std::to_string(result) + ")";
}

int ReportFailure(const std::string& file, int32_t result) {
  std::string what = ResultMeaning(result);
  if (result == ResultOpenReadFailed || result == ResultOpenWriteFailed) {
    std::string why = OpenFailureReason(file, result == ResultOpenWriteFailed);
    if (!why.empty()) what += ": " + why;
  }
  return Fail(file, what + ResultCodeSuffix(result));
}

int UsageError(const std::string& command, const std::string& message) {
  const std::string where = command.empty() ? "ilbm" : "ilbm " + command;
  std::fprintf(stderr, "%s: %s; see '%s --help'\n", where.c_str(), message.c_str(), where.c_str());
  return ExitUsage;
}

void Note(const std::string& name, const std::string& what) {
  if (!gQuiet) std::fprintf(stderr, "ilbm: %s: %s\n", ShownName(name).c_str(), what.c_str());
}

void Tell(const std::string& name, const std::string& what) {
  if (gVerbose) std::fprintf(stderr, "ilbm: %s: %s\n", ShownName(name).c_str(), what.c_str());
}

std::string OpenFailureReason(const std::string& path, bool forWriting) {
  struct stat st;
  if (path.empty()) return std::strerror(ENOENT);
  if (stat(path.c_str(), &st) != 0) {
    // A file to be made: the folder it goes into decides.
    if (!forWriting || errno != ENOENT) return std::strerror(errno);
    const std::string folder = FolderOf(path);
    if (stat(folder.c_str(), &st) != 0) return std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return std::strerror(ENOTDIR);
#if !defined(_WIN32)
    if (access(folder.c_str(), W_OK) != 0) return std::strerror(errno);
#endif
    return "";
  }
  if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  FILE* f = std::fopen(path.c_str(), forWriting ? "r+b" : "rb");
  if (!f) return std::strerror(errno);
  std::fclose(f);
  return "";
}

std::string ShownName(const std::string& path) { return path == "-" ? "standard input" : path; }
