// Files the ilbm command writes: checked before anything is written, written as a temporary
// file beside the target and renamed over it only once complete and on disk, so that a kill,
// a crash or a full disk leaves the old file or the new one, never a broken one.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

enum class OutputUse {
  Image,       // ilbm load's output; `-` (standard output) and other streams written directly
  SinglePage,  // a single-page save; `-` and other streams through a temporary file
  Edit,        // a multi-page file changed by the module (save --multi, delete): a regular file
};

struct OutputRequest {
  OutputUse use = OutputUse::Image;
  // Edit only: the module changes the target itself, with no copy and no protection.
  bool inPlace = false;
  // Edit only: the module needs the old contents (false: it starts the file afresh).
  bool copyOriginal = true;
  // Files the command reads; none of them may be the output.
  std::vector<std::string> inputs;
};

struct OutputPlan {
  std::string named;      // as the user gave it
  std::string target;     // the file replaced in the end: `named` through symbolic links
  std::string temporary;  // where the command writes; empty when it writes `target` itself
  bool standardOutput = false;
  bool stream = false;    // `target` is a FIFO, a device or the like: written, never replaced
  bool existed = false;   // the target was there before
  bool createOnly = false;  // an edit that makes the target: never put over a file made meanwhile
  int slot = -1;            // where the signal handlers find the temporary file
};

// Where the command writes: the temporary file, or the target for an in-place edit or an
// image written directly into a stream. Empty for an image written to standard output.
const std::string& WritePath(const OutputPlan& plan);

// The folder of `path` ("." for a bare name).
std::string FolderOfPath(const std::string& path);
// Whether the two names lead to one regular file.
bool NamesSameFile(const std::string& a, const std::string& b);
// `named` through its symbolic links, one by one, so that a dangling link names the file to
// create (Windows: `named` itself).
bool ResolveOutputLinks(const std::string& named, std::string* target, std::string* error);

// Checks the output and, unless a stream written directly or an in-place edit, makes the temporary
// file (`.NAME.ilbm-XXXXXX` in the target's folder), with the target's mode (and owner and
// group, where permitted) and, for edits, the target's contents. Until CommitOutput or
// AbandonOutput, SIGINT and SIGTERM (a console close on Windows) remove it. False and a
// one-line reason (without the file name) when the output is refused or cannot be prepared.
bool PrepareOutput(const std::string& named, const OutputRequest& request, OutputPlan* plan,
                   std::string* error);
// Flushes the temporary file and its folder to disk and renames it over the target (or copies
// it into standard output or the stream). On failure the target is as it was and the temporary file is gone.
bool CommitOutput(OutputPlan* plan, std::string* error);
// Removes the temporary file, leaving the target as it was.
void AbandonOutput(OutputPlan* plan);

// A command that writes many files (every page of a file) puts them in place a group at a
// time: each file's writing to disk is started as it is finished, then the group's files
// are flushed side by side (kFlushThreads at once), renamed over their targets, and each
// folder flushed once: not two flushes a file, one after another. Every output still
// appears whole or not at all and replaces its target only complete. A group holds at most
// kGroupFiles files (and about kGroupBytes), so a kill that no handler sees leaves no more
// temporary files than that.
const int kGroupFiles = 64;
const uint64_t kGroupBytes = uint64_t(256) << 20;
const int kFlushThreads = 16;

struct PendingOutput {
  OutputPlan plan;
  int handle = -1;  // the temporary file, open until it is flushed; -1: opened by name then
};

struct OutputGroup {
  std::vector<PendingOutput> pending;
  uint64_t bytes = 0;
  // Folders whose renames are not yet on disk: flushed with the next group's files, or last.
  std::vector<std::string> unflushedFolders;
  ~OutputGroup();  // what was never put in place is removed; the folders are flushed
};

// Whether the output can wait in a group: a file of its own replacing its target (not
// standard output, a stream or an edit).
bool CanWaitInGroup(const OutputPlan& plan);
// Hands the finished output (its file written and closed) to the group, which owns it then.
void AddToGroup(OutputGroup* group, OutputPlan* plan);
bool GroupIsFull(const OutputGroup& group);
// Puts every output of the group in place, in the order added; `errors` gets one entry for
// each, empty where it is in place, else the reason (its target then as it was, its
// temporary file gone). The group is empty afterwards. The renames' folders are flushed
// with the next group's files; `last` flushes them now, before the command says it is done.
void PlaceGroup(OutputGroup* group, std::vector<std::string>* errors, bool last);
// Removes the temporary file of an output being written, if any, when the command is ending
// without its plan (an allocation that failed in a call that cannot return the failure).
void AbandonPendingOutput();
// Prints "ilbm: NAME: reason" on standard error; returns the exit status 1.
int ReportOutputError(const std::string& named, const std::string& reason);
