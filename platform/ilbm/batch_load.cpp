// ilbm load FILE... --out-dir DIR: many files converted at once. Each file is written
// exactly as a load of that one file writes it; on POSIX systems worker processes (forked
// once the module is loaded) take the files one by one from a shared counter, so a folder
// of thousands of small pages keeps every core busy without a process start per file.
#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <thread>

#if defined(_WIN32)
#include <direct.h>
#endif

#if !defined(_WIN32)
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "commands.h"
#include "messages.h"
#include "platform/imageio/image_stream.h"
#include "progress.h"
#include "safe_output.h"

namespace {

// The name of a file without its folder and its last extension.
std::string Stem(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

struct BatchItem {
  std::string input;
  std::string output;
};

// Outputs for every input; two inputs that would write one output are refused before
// anything is written.
bool PlanOutputs(const LoadArgs& args, std::vector<BatchItem>* items) {
  const std::string extension = args.format.empty() ? "png" : args.format;
  std::string folder = args.outDir;
  if (folder.empty() || (folder.back() != '/' && folder.back() != '\\')) folder += '/';
  std::map<std::string, std::string> taken;
  bool clash = false;
  for (const std::string& input : args.inputs) {
    BatchItem item;
    item.input = input;
    // An animated PNG holds every frame in one file.
    item.output = folder + Stem(input) + (args.all && extension != "apng" ? "-%d." : ".") + extension;
    auto placed = taken.emplace(item.output, input);
    if (!placed.second) {
      Fail(input, "would write " + item.output + " as " + placed.first->second + " does; rename one of them");
      clash = true;
    }
    items->push_back(item);
  }
  return !clash;
}

// The files one process converts: the same path as a single load.
int ConvertOne(const FilterModule& module, const LoadArgs& args, const BatchItem& item) {
  LoadArgs one = args;
  one.file = item.input;
  one.out = item.output;
  one.inputs.clear();
  one.outDir.clear();
  if (one.format.empty()) one.format = "png";
  // A file too large for memory fails alone; the next one is still converted.
  try {
    return RunLoad(module, one);
  } catch (const std::bad_alloc&) {
    AbandonPendingOutput();
    return Fail(item.input, "out of memory");
  }
}

// The output folder, made when missing (its parent must exist).
bool MakeFolder(const std::string& folder) {
  struct stat info;
  if (stat(folder.c_str(), &info) == 0) {
    errno = ENOTDIR;
    return S_ISDIR(info.st_mode);
  }
#if defined(_WIN32)
  return mkdir(folder.c_str()) == 0;
#else
  return mkdir(folder.c_str(), 0777) == 0;
#endif
}

unsigned AvailableCores() {
#if !defined(_WIN32) && defined(CPU_COUNT)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

int ReportBatch(const std::vector<BatchItem>& items, const std::vector<int>& statuses) {
  size_t failed = 0;
  for (int status : statuses)
    if (status != ExitSuccess) ++failed;
  Tell("load", std::to_string(items.size() - failed) + " of " + std::to_string(items.size()) + " files written");
  if (failed == 0) return ExitSuccess;
  std::fprintf(stderr, "ilbm: load: %zu of %zu files failed:", failed, items.size());
  for (size_t i = 0; i < items.size(); ++i)
    if (statuses[i] != ExitSuccess) std::fprintf(stderr, " %s", ShownName(items[i].input).c_str());
  std::fprintf(stderr, "\n");
  return ExitFailure;
}

#if !defined(_WIN32)
int RunWorkers(const FilterModule& module, const LoadArgs& args, const std::vector<BatchItem>& items, unsigned jobs) {
  // Shared between the workers: slot 0 the next file to take, then each file's exit status
  // (-1 until done). Lock-free atomics work across processes in shared memory.
  static_assert(std::atomic<int32_t>::is_always_lock_free, "atomics shared between processes");
  const size_t bytes = sizeof(std::atomic<int32_t>) * (items.size() + 1);
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return Fail("load", std::string("cannot share work between processes: ") + std::strerror(errno));
  std::atomic<int32_t>* slots = static_cast<std::atomic<int32_t>*>(memory);
  std::atomic<int32_t>& next = slots[0];
  std::atomic<int32_t>* status = slots + 1;
  new (&next) std::atomic<int32_t>(0);
  for (size_t i = 0; i < items.size(); ++i) new (&status[i]) std::atomic<int32_t>(-1);
  const int32_t count = static_cast<int32_t>(items.size());

  std::fflush(stdout);
  std::fflush(stderr);
  std::vector<pid_t> workers;
  for (unsigned w = 0; w < jobs; ++w) {
    const pid_t pid = fork();
    if (pid < 0) break;  // fewer workers than asked: the ones started take every file
    if (pid == 0) {
      for (;;) {
        const int32_t i = next.fetch_add(1);
        if (i >= count) break;
        status[i].store(ConvertOne(module, args, items[i]));
      }
      std::fflush(stdout);
      std::fflush(stderr);
      _exit(0);
    }
    workers.push_back(pid);
  }
  if (workers.empty()) {
    // No process could be started: the files are converted here, one after another.
    for (size_t i = 0; i < items.size(); ++i) status[i].store(ConvertOne(module, args, items[i]));
  }
  for (pid_t pid : workers) {
    int how = 0;
    while (waitpid(pid, &how, 0) < 0 && errno == EINTR) {
    }
  }
  std::vector<int> statuses(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const int32_t done = status[i].load();
    // A worker that died on a file left it undone: named as failed.
    if (done < 0) Fail(items[i].input, "the conversion ended without a result");
    statuses[i] = done < 0 ? ExitFailure : done;
  }
  munmap(memory, bytes);
  return ReportBatch(items, statuses);
}
#endif

}  // namespace

int RunBatchLoad(const FilterModule& module, const LoadArgs& args) {
  if (args.inputs.empty()) return UsageError("load", "--out-dir needs at least one FILE");
  for (const std::string& input : args.inputs)
    if (input == "-") return UsageError("load", "--out-dir takes files by name; standard input cannot be one");
  std::vector<BatchItem> items;
  if (!PlanOutputs(args, &items)) return ExitFailure;
  if (!MakeFolder(args.outDir)) return Fail(args.outDir, std::string("cannot make the folder: ") + std::strerror(errno));
  unsigned jobs = args.jobs > 0 ? static_cast<unsigned>(args.jobs) : AvailableCores();
  jobs = static_cast<unsigned>(std::min<size_t>(jobs, items.size()));
  // The cores are shared out between files: each file's image is written on one thread.
  if (jobs > 1) {
    SetImageWriterThreads(1);
    ProgressSilence(true);
  }
#if !defined(_WIN32)
  if (jobs > 1) return RunWorkers(module, args, items, jobs);
#endif
  std::vector<int> statuses;
  for (const BatchItem& item : items) statuses.push_back(ConvertOne(module, args, item));
  return ReportBatch(items, statuses);
}
