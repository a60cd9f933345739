// How the ilbm command speaks: one line per error on standard error, notes that --quiet
// silences, and the lines --verbose adds.
#pragma once

#include <stdint.h>

#include <string>

// Exit statuses, as --help documents them.
enum : int {
  ExitSuccess = 0,
  ExitFailure = 1,
  ExitUsage = 2,
};

void SetVerbosity(bool quiet, bool verbose);
bool QuietWanted();

// "ilbm: NAME: WHAT" on standard error; returns ExitFailure.
int Fail(const std::string& name, const std::string& what);
// " (result N)" behind a message with --verbose, or where the code has no words; else "".
std::string ResultCodeSuffix(int32_t result);
// A module result code, with the operating system's reason when a file could not be opened.
int ReportFailure(const std::string& file, int32_t result);
// "ilbm: COMMAND: MESSAGE; see 'ilbm COMMAND --help'"; returns ExitUsage.
int UsageError(const std::string& command, const std::string& message);
// A remark that does not stop the command (such as alpha dropped), unless --quiet.
void Note(const std::string& name, const std::string& what);
// What was done, with --verbose only.
void Tell(const std::string& name, const std::string& what);

// Why the system refuses to open `path` ("No such file or directory"), found by trying;
// empty when it opens now.
std::string OpenFailureReason(const std::string& path, bool forWriting);
// How messages name a file: standard input for "-".
std::string ShownName(const std::string& path);
