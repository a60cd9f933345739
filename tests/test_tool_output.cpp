// What the ilbm command does to the files it writes: edits that survive being killed at any
// point, outputs that are checked before anything is written, and load outputs by format.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <zlib.h>

#include "Common/iff_format.h"
#include "platform/imageio/image_io.h"
#include "tests/support/anim_files.h"
#include "tests/support/iff_builder.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_host.h"
#include "tests/support/tool_images.h"

using namespace testhost;

namespace {

namespace fs = std::filesystem;

// A folder of its own per test, so that files left beside the output can be listed.
std::string FreshFolder(const std::string& name) {
  std::string folder = TempPath(name);
  std::error_code ignored;
  fs::permissions(folder, fs::perms::all, ignored);
  fs::remove_all(folder, ignored);
  EXPECT_TRUE(fs::create_directory(folder)) << folder;
  return folder;
}

std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> Leftovers(const std::string& folder) {
  std::vector<std::string> out;
  for (const std::string& n : Listing(folder))
    if (n.find(".ilbm-") != std::string::npos) out.push_back(n);
  return out;
}

struct Exit {
  int status = -1;  // exit status, or -1 when a signal ended the command
  int signal = 0;   // the signal that ended it (POSIX)
  long peakKiB = 0; // the most memory it held (POSIX)
  std::string output;
};

// The command as shipped, or, for a stopping point set through ILBM_TEST_SIGNAL, its test
// build, the only one that reads that setting.
const char* ToolFor(const std::string& environment) {
  return environment.rfind("ILBM_TEST_SIGNAL=", 0) == 0 ? ILBM_SIGNAL_TOOL_PATH : ILBM_TOOL_PATH;
}

#if defined(_WIN32)

// The same on Windows, through CreateProcess: a signal's default action there ends the
// process with status 3, and the environment entry is passed on by inheritance.
const int kStoppedStatus = 3;

// A command started and not yet waited for; its output is read by Finish.
using Running = StartedProgram;

Running Start(const std::vector<std::string>& args, const std::string& environment = "") {
  return StartProgram(ToolFor(environment), args, environment);
}

// What the command has written so far, up to a newline.
std::string ReadLine(const Running& running) {
  std::string line;
  char c;
  DWORD n = 0;
  while (line.find('\n') == std::string::npos && ReadFile(running.output, &c, 1, &n, nullptr) && n == 1) line += c;
  return line;
}

void Kill(const Running& running) {
  TerminateProcess(running.process, 9);
  WaitForSingleObject(running.process, INFINITE);
}

Exit Finish(const Running& running, const std::string& outputSoFar = "") {
  Exit result;
  result.output = outputSoFar;
  result.status = FinishProgram(running, &result.output);
  return result;
}

Exit RunRaw(const std::vector<std::string>& args, const std::string& environment = "") {
  return Finish(Start(args, environment));
}

// Wine reports no memory figures for a process that has ended: the run alone.
Exit RunMeasured(const std::vector<std::string>& args) { return RunRaw(args); }

#else

struct Running {
  pid_t pid = -1;
  int output = -1;
  std::string peakFigure;  // where peak_memory writes the command's peak, when it runs it
};

// How a command is started: limits for it alone, and whether its peak memory is measured.
struct Limits {
  rlim_t size = 0;     // file size limit
  rlim_t address = 0;  // address-space limit
  bool measurePeak = false;
};

// Starts the tool with fork and exec: an extra environment entry and the limits, all for the
// command alone; standard output and standard error go to one pipe, read by Finish. A command
// whose peak memory is measured is started through peak_memory: a child forked here would
// count this process's memory in its peak.
Running Start(const std::vector<std::string>& args, const std::string& environment = "", Limits limits = {}) {
  Running running;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return running;
  if (limits.measurePeak) {
    static int measured = 0;
    running.peakFigure = TempPath("peak-" + std::to_string(getpid()) + "-" + std::to_string(++measured) + ".txt");
    std::remove(running.peakFigure.c_str());
  }
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    close(pipeFds[0]);
    close(pipeFds[1]);
    if (!environment.empty()) putenv(const_cast<char*>(environment.c_str()));
    if (limits.size) {
      rlimit limit{limits.size, limits.size};
      setrlimit(RLIMIT_FSIZE, &limit);
      std::signal(SIGXFSZ, SIG_DFL);  // the tool must cope with the signal's default itself
    }
    if (limits.address) {
      rlimit limit{limits.address, limits.address};
      setrlimit(RLIMIT_AS, &limit);
    }
    std::vector<char*> argv;
    if (limits.measurePeak) {
      argv.push_back(const_cast<char*>(ILBM_PEAK_MEMORY_PATH));
      argv.push_back(const_cast<char*>(running.peakFigure.c_str()));
    }
    argv.push_back(const_cast<char*>(ToolFor(environment)));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  running.pid = child;
  running.output = pipeFds[0];
  return running;
}

std::string ReadLine(const Running& running) {
  std::string line;
  char c;
  while (line.find('\n') == std::string::npos && read(running.output, &c, 1) == 1) line += c;
  return line;
}

void Kill(const Running& running) {
  kill(running.pid, SIGKILL);
  kill(running.pid, SIGCONT);
}

Exit Finish(const Running& running, const std::string& outputSoFar = "") {
  Exit result;
  result.output = outputSoFar;
  if (running.pid < 0) return result;
  char buffer[4096];
  ssize_t n;
  while ((n = read(running.output, buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<size_t>(n));
  close(running.output);
  int status = 0;
  waitpid(running.pid, &status, 0);
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (!running.peakFigure.empty()) {
    const Bytes figure = ReadFile(running.peakFigure);
    result.peakKiB = std::atol(std::string(figure.begin(), figure.end()).c_str());
    std::remove(running.peakFigure.c_str());
  }
  return result;
}

Exit RunRaw(const std::vector<std::string>& args, const std::string& environment = "", Limits limits = {}) {
  return Finish(Start(args, environment, limits));
}

// The run, with the command's peak memory in peakKiB.
Exit RunMeasured(const std::vector<std::string>& args) { return RunRaw(args, "", Limits{0, 0, true}); }

#endif

// The test build stopped by `signal` at the n-th kernel call of `kind`; `finished` says
// whether it ran to its end instead, which it must then have done with exit status 0.
Exit RunStopped(const std::vector<std::string>& args, const std::string& kind, long n, int signal, bool* finished) {
  Exit run = RunRaw(args, "ILBM_TEST_SIGNAL=" + kind + ":" + std::to_string(n) + ":" + std::to_string(signal));
#if defined(_WIN32)
  *finished = run.status != kStoppedStatus;
#else
  *finished = run.signal == 0;
  if (!*finished) {
    EXPECT_EQ(run.signal, signal);
  }
#endif
  if (*finished) {
    EXPECT_EQ(run.status, 0) << run.output;
  }
  return run;
}

// Standard error in text mode on Windows ends its lines with CR LF.
std::string WithoutCarriageReturns(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

std::string WritePam(const std::string& path, const Image& image) {
  EXPECT_TRUE(WritesImage(path, image));
  return path;
}

// Every page of the file loads (its pixels are the image of its width).
void ExpectPagesLoad(const std::string& file, const std::string& folder) {
  const std::vector<int> widths = PageWidths(file);
  for (size_t i = 0; i < widths.size(); ++i) {
    const std::string out = folder + "/check.pam";
    Exit run = RunRaw({"load", file, out, "--page", std::to_string(i + 1)});
    ASSERT_EQ(run.status, 0) << run.output;
    Image back;
    ASSERT_TRUE(ReadsImage(out, &back));
    EXPECT_EQ(back.pixels, MakeRgb(static_cast<uint32_t>(widths[i]), 256, static_cast<uint32_t>(widths[i])).pixels)
        << "page " << i + 1;
    std::remove(out.c_str());
  }
}

// A multi-page edit stopped at the n-th kernel call of some kind, for n growing until the
// edit runs to its end: after every stop the file holds the old page list or the new one,
// every page of it loads, and after SIGTERM no temporary file is left.
TEST(ToolOutput, EditsStoppedAtAnyPointKeepTheOldOrTheNewPages) {
  const std::string folder = FreshFolder("stops");
  const std::vector<int> oldWidths = {301, 302, 303, 304};
  std::vector<std::string> pages;
  for (int w : {301, 302, 303, 304, 400})
    pages.push_back(WritePam(folder + "/p" + std::to_string(w) + ".pam", MakeRgb(uint32_t(w), 256, uint32_t(w))));
  const std::string original = folder + "/original.iff";
  for (int i = 0; i < 4; ++i) ASSERT_EQ(RunRaw({"save", pages[i], original, "--multi", "--unpacked"}).status, 0);
  ASSERT_EQ(PageWidths(original), oldWidths);
  const Bytes originalBytes = ReadFile(original);

  const struct {
    const char* name;
    std::vector<std::string> args;  // FILE stands for the file edited
    std::vector<int> after;
  } edits[] = {
      {"insert", {"save", pages[4], "FILE", "--insert", "--page", "1", "--unpacked"}, {400, 301, 302, 303, 304}},
      {"replace", {"save", pages[4], "FILE", "--replace", "--page", "2", "--unpacked"}, {301, 400, 303, 304}},
      {"delete", {"delete", "FILE", "--page", "1"}, {302, 303, 304}},
      {"append", {"save", pages[4], "FILE", "--multi", "--unpacked"}, {301, 302, 303, 304, 400}},
  };
  const std::string file = folder + "/edited.iff";
  for (const auto& edit : edits) {
#if defined(_WIN32)
    // Processes start slowly under wine: the writes alone.
    for (const char* kind : {"write"}) {
#else
    for (const char* kind : {"write", "seek"}) {
#endif
#if defined(_WIN32)
      // SIGABRT stands for a kill there: it ends the process with no handler run.
      for (int signal : {SIGTERM, SIGABRT}) {
#else
      for (int signal : {SIGTERM, SIGKILL}) {
#endif
        bool finished = false;
        for (long n = 1; !finished && n < 1000000; n = n < 8 ? n + 1 : n * 3 / 2) {
          SCOPED_TRACE(std::string(edit.name) + " " + kind + " call " + std::to_string(n) + " signal " +
                       std::to_string(signal));
          WriteFile(file, originalBytes);
          std::vector<std::string> args = edit.args;
          std::replace(args.begin(), args.end(), std::string("FILE"), file);
          RunStopped(args, kind, n, signal, &finished);
          const std::vector<int> widths = PageWidths(file);
          EXPECT_TRUE(widths == oldWidths || widths == edit.after) << "pages: " << widths.size();
          if (finished) {
            EXPECT_EQ(widths, edit.after);
          }
          if (signal == SIGTERM || finished) {
            EXPECT_EQ(Leftovers(folder), std::vector<std::string>{});
          }
          for (const std::string& left : Leftovers(folder)) std::remove((folder + "/" + left).c_str());
        }
        EXPECT_TRUE(finished);
      }
    }
    // The pages of the finished edit hold their pixels.
    ExpectPagesLoad(file, folder);
  }
}

// A CAT of `count` small pages, page p of width p + 8 with its own pixels; `broken` (when
// not 0) has a packed body whose first run reaches past its end: described, not loaded.
Bytes ManySmallPages(int count, int broken) {
  Bytes members;
  for (int p = 1; p <= count; ++p) {
    const uint16_t width = static_cast<uint16_t>(p + 8);
    const size_t rowBytes = size_t((width + 15) / 16) * 2;
    Bytes body;
    for (size_t i = 0; i < rowBytes * 4 * 2; ++i) body.push_back(static_cast<uint8_t>(p * 7 + i * 13));
    if (p == broken) body = Bytes{0x05, 0};
    const Bytes page = iff::Group("FORM", "ILBM", iff::Cat({iff::Bmhd(width, 2, 4, 0, p == broken ? 1 : 0),
                                                           iff::Cmap(16), iff::Chunk("BODY", body)}));
    members.insert(members.end(), page.begin(), page.end());
  }
  return iff::Group("CAT ", "ILBM", members);
}

std::string PagePath(const std::string& folder, int p) { return folder + "/p" + std::to_string(p) + ".pam"; }

// load --all of more pages than a group of outputs holds: every page that loads is in place
// and equal to the page loaded alone, an output that was there replaced; a page that fails
// in the middle of a group is named and counted, its old output kept, and no temporary file
// is left. Where a file size limit fails one page's writing, the same.
TEST(ToolOutput, LoadAllPutsEveryPageInPlaceAGroupAtATime) {
  const std::string folder = FreshFolder("groups");
  const int count = 150, broken = 100;
  const std::string file = folder + "/pages.iff";
  WriteFile(file, ManySmallPages(count, broken));
  const Bytes old(64, 'o');
  for (int p : {5, broken, 140}) WriteFile(PagePath(folder, p), old);
  Exit run = RunRaw({"load", file, folder + "/p%d.pam", "--all"});
  EXPECT_EQ(run.status, 1);
  const std::string output = WithoutCarriageReturns(run.output);
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 2) << output;
  EXPECT_NE(output.find("ilbm: " + file + ": page 100: "), std::string::npos) << output;
  EXPECT_NE(output.find("ilbm: " + file + ": 1 of 150 pages not written (page 100); the others were"), std::string::npos)
      << output;
  EXPECT_EQ(Leftovers(folder), std::vector<std::string>{});
  EXPECT_EQ(ReadFile(PagePath(folder, broken)), old);
  for (int p = 1; p <= count; ++p) {
    if (p == broken) continue;
    Image page;
    ASSERT_TRUE(ReadsImage(PagePath(folder, p), &page)) << "page " << p;
    EXPECT_EQ(page.width, uint32_t(p + 8)) << "page " << p;
  }
  // The pages at the edges of the groups, as a load of one page writes them.
  for (int p : {1, 5, 64, 65, 99, 101, 128, 129, 140, 150}) {
    SCOPED_TRACE("page " + std::to_string(p));
    const std::string alone = folder + "/alone.pam";
    ASSERT_EQ(RunRaw({"load", file, alone, "--page", std::to_string(p)}).status, 0);
    EXPECT_EQ(ReadFile(PagePath(folder, p)), ReadFile(alone));
  }

#if !defined(_WIN32)
  // Page 70, wide enough to pass the limit, fails as it is written; the others of its group
  // are in place, and the old output of page 70 stays.
  if (!CanRunTool()) return;
  const std::string wide = folder + "/wide.iff";
  Bytes members;
  for (int p = 1; p <= 80; ++p) {
    iff::PageShape shape;
    shape.width = static_cast<uint16_t>(p == 70 ? 2048 : p + 8);
    shape.height = static_cast<uint16_t>(p == 70 ? 64 : 2);
    const Bytes page = iff::Page(shape);
    members.insert(members.end(), page.begin(), page.end());
  }
  WriteFile(wide, iff::Group("CAT ", "ILBM", members));
  const std::string into = FreshFolder("groups-limit");
  WriteFile(PagePath(into, 70), old);
  run = RunRaw({"load", wide, into + "/p%d.pam", "--all"}, "", Limits{200 * 1024});
  EXPECT_EQ(run.status, 1) << run.output << " signal " << run.signal;
  EXPECT_NE(run.output.find("1 of 80 pages not written (page 70)"), std::string::npos) << run.output;
  EXPECT_EQ(ReadFile(PagePath(into, 70)), old);
  EXPECT_EQ(Leftovers(into), std::vector<std::string>{});
  for (int p = 1; p <= 80; ++p) EXPECT_EQ(FileExists(PagePath(into, p)), true) << "page " << p;
#endif
}

// load --all stopped at the n-th read of the module, for n growing until the run ends:
// every output there is a whole page as a finished run writes it, or the file that was
// there before; after SIGTERM no temporary file is left, after a kill no more than a group.
TEST(ToolOutput, LoadAllStoppedAnywhereLeavesOnlyWholePages) {
  const std::string folder = FreshFolder("all-stops");
  const int count = 100;
  const std::string file = folder + "/pages.iff";
  WriteFile(file, ManySmallPages(count, 0));
  const std::string reference = FreshFolder("all-stops-reference");
  ASSERT_EQ(RunRaw({"-q", "load", file, reference + "/p%d.pam", "--all"}).status, 0);
  const std::string into = FreshFolder("all-stops-out");
  const Bytes old(64, 'o');
#if defined(_WIN32)
  for (int signal : {SIGTERM, SIGABRT}) {
#else
  for (int signal : {SIGTERM, SIGKILL}) {
#endif
    bool finished = false, stoppedMidway = false;
    for (long n = 1; !finished && n < 1000000; n = n < 4 ? n + 1 : n * 3 / 2) {
      SCOPED_TRACE("read call " + std::to_string(n) + " signal " + std::to_string(signal));
      for (const std::string& name : Listing(into)) std::remove((into + "/" + name).c_str());
      for (int p : {10, 90}) WriteFile(PagePath(into, p), old);
      RunStopped({"-q", "load", file, into + "/p%d.pam", "--all"}, "read", n, signal, &finished);
      int placed = 0;
      for (int p = 1; p <= count; ++p) {
        if (!FileExists(PagePath(into, p))) continue;
        const Bytes now = ReadFile(PagePath(into, p));
        if ((p == 10 || p == 90) && now == old) continue;
        ++placed;
        EXPECT_EQ(now, ReadFile(PagePath(reference, p))) << "page " << p;
      }
      if (finished) {
        EXPECT_EQ(placed, count);
      }
      if (!finished && placed > 0 && placed < count) stoppedMidway = true;
      const size_t left = Leftovers(into).size();
      if (signal == SIGTERM || finished) {
        EXPECT_EQ(left, 0u);
      } else {
        EXPECT_LE(left, 65u);
      }
    }
    EXPECT_TRUE(finished);
    EXPECT_TRUE(stoppedMidway);
  }
}

// Two edits of one file started together run one after the other: in every round both
// succeed and both pages arrive, also when one names the file through a symbolic link.
TEST(ToolOutput, ConcurrentEditsOfOneFileBothArrive) {
  const std::string folder = FreshFolder("concurrent");
  std::vector<std::string> images;
  for (int w : {30, 31, 32}) images.push_back(WritePam(folder + "/p" + std::to_string(w) + ".pam", MakeRgb(uint32_t(w), 64, uint32_t(w))));
  const std::string file = folder + "/edited.iff";
  std::string other = file;
#if !defined(_WIN32)
  ASSERT_EQ(symlink("edited.iff", (folder + "/link.iff").c_str()), 0);
  other = folder + "/link.iff";
#endif
  ASSERT_EQ(RunRaw({"save", images[0], file, "--multi"}).status, 0);
  const Bytes original = ReadFile(file);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    WriteFile(file, original);
    Running first = Start({"save", images[1], file, "--multi"});
    Running second = Start({"save", images[2], other, "--multi"});
    const Exit one = Finish(first), two = Finish(second);
    EXPECT_EQ(one.status, 0) << one.output;
    EXPECT_EQ(two.status, 0) << two.output;
    const std::vector<int> widths = PageWidths(file);
    EXPECT_TRUE(widths == std::vector<int>({30, 31, 32}) || widths == std::vector<int>({30, 32, 31}))
        << "pages: " << widths.size() << one.output << two.output;
  }
#if !defined(_WIN32)
  struct stat s;
  ASSERT_EQ(lstat(other.c_str(), &s), 0);
  EXPECT_TRUE(S_ISLNK(s.st_mode));
#endif
  // Two edits that both create the file: both pages arrive, or one edit says it changed
  // nothing; never does an edit report success and lose its page.
  const std::string made = folder + "/made.iff";
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("new file, round " + std::to_string(round));
    std::remove(made.c_str());
    Running first = Start({"save", images[1], made, "--multi"});
    Running second = Start({"save", images[2], made, "--multi"});
    const Exit one = Finish(first), two = Finish(second);
    const std::vector<int> widths = PageWidths(made);
    std::vector<int> arrived;
    for (const Exit* e : {&one, &two}) {
      if (e->status == 0) arrived.push_back(e == &one ? 31 : 32);
      else
        EXPECT_EQ(WithoutCarriageReturns(e->output), "ilbm: " + made + ": another command created the file while this one ran; nothing "
                                               "was changed: run it again\n");
    }
    ASSERT_FALSE(arrived.empty());
    std::vector<int> sorted = widths;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, arrived);
  }
  EXPECT_EQ(Leftovers(folder), std::vector<std::string>{});
}

// An edit that waits for another says so once and goes on when the other is killed; with
// --no-wait it fails at once. No lock outlives its process.
TEST(ToolOutput, AWaitingEditGoesOnWhenTheHolderIsKilled) {
  const std::string folder = FreshFolder("holder");
  const std::string first = WritePam(folder + "/first.pam", MakeRgb(30, 16, 30));
  const std::string added = WritePam(folder + "/added.pam", MakeRgb(32, 16, 32));
  const std::string file = folder + "/edited.iff";
  ASSERT_EQ(RunRaw({"save", first, file, "--multi"}).status, 0);
  const Bytes before = ReadFile(file);
#if defined(_WIN32)
  // A large edit, held still by suspending it once its temporary file shows that it holds
  // the lock.
  // A busy machine may still miss the moment: then the holder's edit is undone and tried
  // again.
  const std::string big = WritePam(folder + "/big.pam", MakeRgb(3000, 2000, 31));
  Running holder;
  bool holding = false;
  std::string missed;
  for (int attempt = 0; attempt < 5 && !holding; ++attempt) {
    WriteFile(file, before);
    holder = Start({"save", big, file, "--multi", "--unpacked"});
    while (!holding && WaitForSingleObject(holder.process, 0) == WAIT_TIMEOUT) holding = !Leftovers(folder).empty();
    if (holding) holding = SuspendThread(holder.thread) != static_cast<DWORD>(-1) &&
                           WaitForSingleObject(holder.process, 0) == WAIT_TIMEOUT;
    if (!holding) missed += Finish(holder).output;
  }
  ASSERT_TRUE(holding) << "the holder ended before it was seen editing: " << missed;
#else
  // Stopped at the module's first write, well inside the edit.
  Running holder = Start({"save", first, file, "--multi"}, "ILBM_TEST_SIGNAL=write:1:" + std::to_string(SIGSTOP));
  int stopped = 0;
  ASSERT_EQ(waitpid(holder.pid, &stopped, WUNTRACED), holder.pid);
  ASSERT_TRUE(WIFSTOPPED(stopped));
#endif
  for (const std::vector<std::string>& args : {std::vector<std::string>{"save", added, file, "--multi", "--no-wait"},
                                               std::vector<std::string>{"delete", file, "--page", "1", "--no-wait"}}) {
    const Exit refused = RunRaw(args);
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_EQ(WithoutCarriageReturns(refused.output),
              "ilbm: " + file + ": another edit of this file is under way; not waiting (--no-wait)\n");
  }
  EXPECT_EQ(ReadFile(file), before);

  Running waiter = Start({"save", added, file, "--multi"});
  const std::string said = ReadLine(waiter);
  EXPECT_EQ(WithoutCarriageReturns(said), "ilbm: " + file + ": waiting for another edit of this file to finish\n");
  Kill(holder);
  Finish(holder);
  const Exit waited = Finish(waiter, said);
  EXPECT_EQ(waited.status, 0) << waited.output;
  EXPECT_EQ(waited.output, said);
  EXPECT_EQ(PageWidths(file), std::vector<int>({30, 32}));
  // The killed edit's temporary file is all it leaves; it blocks nothing.
  for (const std::string& left : Leftovers(folder)) std::remove((folder + "/" + left).c_str());
  const Exit after = RunRaw({"delete", file, "--page", "1", "--no-wait"});
  EXPECT_EQ(after.status, 0) << after.output;
  EXPECT_EQ(PageWidths(file), std::vector<int>({32}));
}

// PNG in every build that has it (libpng, or stb in the win32 build): a page written as PNG
// by `load` and read back by `save` keeps its pixels, through a file and standard output.
TEST(ToolOutput, PngRoundTripsThroughTheTool) {
  if (!HavePng()) GTEST_SKIP() << "built without PNG";
  const std::string folder = FreshFolder("png");
  const Image image = MakeRgb(301, 67, 5);
  const std::string in = WritePam(folder + "/in.pam", image);
  ASSERT_EQ(RunRaw({"save", in, folder + "/a.iff"}).status, 0);
  ASSERT_EQ(RunRaw({"load", folder + "/a.iff", folder + "/a.png"}).status, 0);
  Exit piped = RunRaw({"load", folder + "/a.iff", "-", "--format", "png"});
  ASSERT_EQ(piped.status, 0);
  WriteFile(folder + "/piped.png", Bytes(piped.output.begin(), piped.output.end()));
  for (const char* png : {"a.png", "piped.png"}) {
    SCOPED_TRACE(png);
    ASSERT_EQ(RunRaw({"save", folder + "/" + png, folder + "/b.iff"}).status, 0);
    ASSERT_EQ(RunRaw({"load", folder + "/b.iff", folder + "/b.pam"}).status, 0);
    Image back;
    ASSERT_TRUE(ReadsImage(folder + "/b.pam", &back));
    EXPECT_EQ(back.pixels, image.pixels);
  }
}

#if !defined(_WIN32)
// A file size limit makes every write past it fail: the output that was there stays byte
// for byte, for a load, a single-page save and an edit, and no temporary file is left.
TEST(ToolOutput, AFileSizeLimitKeepsTheOldOutput) {
  if (!CanRunTool()) GTEST_SKIP() << "no shell to run the tool";
  const std::string folder = FreshFolder("limits");
  const std::string big = WritePam(folder + "/big.pam", MakeRgb(400, 256, 400));
  const std::string small = WritePam(folder + "/small.pam", MakeRgb(301, 256, 301));
  const std::string page = folder + "/page.iff";
  ASSERT_EQ(RunRaw({"save", big, page, "--unpacked"}).status, 0);
  // A palette page, whose rows go out through the writing thread.
  const std::string palette = folder + "/palette.iff";
  ASSERT_EQ(RunRaw({"save", WritePam(folder + "/colours.pam", MakeIndexed(400, 256, 8, 256, 5)), palette}).status, 0);
  const std::string multi = folder + "/multi.iff";
  ASSERT_EQ(RunRaw({"save", small, multi, "--multi", "--unpacked"}).status, 0);

  const std::string image = folder + "/old.ppm";
  const std::string single = folder + "/old.iff";
  WritePam(image, MakeRgb(7, 3, 1));
  ASSERT_EQ(RunRaw({"save", small, single}).status, 0);
  const struct {
    std::vector<std::string> args;
    std::string kept;
  } cases[] = {
      {{"load", page, image}, image},
      {{"load", palette, image}, image},
      {{"load", page, folder + "/old.png"}, ""},
      {{"save", big, single, "--unpacked"}, single},
      {{"save", big, multi, "--multi", "--unpacked"}, multi},
      {{"save", big, multi, "--insert", "--page", "1", "--unpacked"}, multi},
  };
  for (const auto& c : cases) {
    if (c.kept.empty() && !HavePng()) continue;
    const std::string kept = c.kept.empty() ? c.args[2] : c.kept;
    if (c.kept.empty()) WriteFile(kept, Bytes(100, 7));  // whatever was there stays
    SCOPED_TRACE(c.args[0] + " " + kept);
    const Bytes before = ReadFile(kept);
    Exit run = RunRaw(c.args, "", Limits{300 * 1024});
    EXPECT_EQ(run.status, 1) << run.output << " signal " << run.signal;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    EXPECT_EQ(ReadFile(kept), before);
    EXPECT_EQ(Leftovers(folder), std::vector<std::string>{});
  }
}

#endif

// Each output the command must not write, with the one line that says why; nothing changes.
// Windows (wine) has no FIFOs, and symbolic links need rights wine does not emulate: those
// rows are POSIX only.
TEST(ToolOutput, OutputsThatAreRefused) {
  const std::string folder = FreshFolder("refused");
  const std::string image = WritePam(folder + "/in.ppm", MakeRgb(9, 4, 9));
  const std::string page = folder + "/page.iff";
  ASSERT_EQ(RunRaw({"save", image, page}).status, 0);
  const std::string multi = folder + "/multi.iff";
  ASSERT_EQ(RunRaw({"save", image, multi, "--multi"}).status, 0);
  ASSERT_TRUE(fs::create_directory(folder + "/dir.ppm"));
  const std::string readOnly = folder + "/read-only.iff";
  ASSERT_EQ(RunRaw({"save", image, readOnly}).status, 0);
  const std::string linked = folder + "/linked.iff";
  ASSERT_EQ(RunRaw({"save", image, linked, "--multi"}).status, 0);
#if defined(_WIN32)
  const std::string device = "NUL";
  ASSERT_TRUE(SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(CreateHardLinkA((folder + "/second-name.iff").c_str(), linked.c_str(), nullptr));
#else
  const std::string device = "/dev/null";
  ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
  ASSERT_EQ(link(linked.c_str(), (folder + "/second-name.iff").c_str()), 0);
  ASSERT_EQ(symlink("in.ppm", (folder + "/in-link.iff").c_str()), 0);
  ASSERT_EQ(symlink("page.iff", (folder + "/page-link.iff").c_str()), 0);
  ASSERT_EQ(mkfifo((folder + "/fifo.iff").c_str(), 0644), 0);
#endif
  const std::vector<std::string> before = Listing(folder);
  const Bytes pageBytes = ReadFile(page), multiBytes = ReadFile(multi), linkedBytes = ReadFile(linked);

  struct Case {
    std::vector<std::string> args;
    std::string text;
  };
  std::vector<Case> cases = {
      {{"save", page, page}, "page.iff: is also the input"},
      {{"save", image, image}, "in.ppm: save writes ILBM, not ppm"},
      {{"load", page, page, "--format", "ppm"}, "page.iff: is also the input"},
      {{"save", image, device, "--multi"}, device + ": is a device: an edit needs a regular file"},
      {{"delete", device, "--page", "1"}, device + ": is a device: an edit needs a regular file"},
      {{"load", page, folder + "/dir.ppm"}, "dir.ppm: is a directory, not a regular file"},
      {{"save", image, readOnly}, "read-only.iff: the file is read-only"},
      {{"save", image, readOnly, "--multi"}, "read-only.iff: the file is read-only"},
      {{"save", image, linked, "--multi"}, "linked.iff: the file has 2 hard links"},
      {{"delete", linked, "--page", "1"}, "--in-place"},
      {{"save", image, linked, "--fresh"}, "linked.iff: the file has 2 hard links"},
      {{"load", multi, linked, "--format", "pam"}, "linked.iff: the file has 2 hard links"},
      {{"load", page, folder + "/out.gif"}, "out.gif: cannot tell the image type"},
      {{"load", page, folder + "/noextension"}, "noextension: cannot tell the image type"},
      {{"load", page, folder + "/missing/out.ppm"}, "out.ppm: cannot open the file for writing: No such file or directory"},
  };
#if !defined(_WIN32)
  cases.push_back({{"save", image, folder + "/in-link.iff"}, "in-link.iff: is also the input"});
  cases.push_back({{"load", page, folder + "/page-link.iff", "--format", "ppm"}, "page-link.iff: is also the input"});
  cases.push_back({{"load", folder + "/page-link.iff", page, "--format", "ppm"}, "page.iff: is also the input"});
  // An edit of a FIFO is refused before anything opens it (an open would wait for a writer).
  for (const std::vector<std::string>& edit : {std::vector<std::string>{"delete", "FIFO", "--page", "1"},
                                               {"delete", "FIFO", "--page", "1", "--in-place"},
                                               {"save", image, "FIFO", "--multi"},
                                               {"save", image, "FIFO", "--insert", "--page", "1", "--in-place"}}) {
    std::vector<std::string> args = edit;
    std::replace(args.begin(), args.end(), std::string("FIFO"), folder + "/fifo.iff");
    cases.push_back({args, "fifo.iff: is a FIFO: an edit needs a regular file"});
  }
#endif
  for (const auto& c : cases) {
    std::string label;
    for (const std::string& a : c.args) label += a + " ";
    SCOPED_TRACE(label);
    Exit run = RunRaw(c.args);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(run.output.rfind("ilbm: ", 0), 0u) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    EXPECT_NE(run.output.find(c.text), std::string::npos) << run.output;
  }
  EXPECT_EQ(Listing(folder), before);
  EXPECT_EQ(ReadFile(page), pageBytes);
  EXPECT_EQ(ReadFile(multi), multiBytes);
  EXPECT_EQ(ReadFile(linked), linkedBytes);

  // What is allowed: `-` and devices for a load and a single-page save; --in-place for the hard-linked
  // file, which both names then see; through a symbolic link to its target, keeping the link.
  Exit toStdout = RunRaw({"save", image, "-"});
  EXPECT_EQ(toStdout.status, 0);
  EXPECT_EQ(toStdout.output.substr(0, 4), "FORM");
  Exit loadStdout = RunRaw({"load", multi, "-"});
  EXPECT_EQ(loadStdout.status, 0);
  EXPECT_EQ(loadStdout.output.substr(0, 3), "P7\n");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"load", page, device, "--format", "ppm"},
                                               std::vector<std::string>{"save", image, device}}) {
    const Exit toDevice = RunRaw(args);
    EXPECT_EQ(toDevice.status, 0) << toDevice.output;
    EXPECT_EQ(toDevice.output, "");
  }
  Exit inPlace = RunRaw({"save", image, linked, "--multi", "--in-place"});
  EXPECT_EQ(inPlace.status, 0) << inPlace.output;
  EXPECT_EQ(PageWidths(folder + "/second-name.iff"), (std::vector<int>{9, 9}));
#if !defined(_WIN32)
  ASSERT_EQ(RunRaw({"save", WritePam(folder + "/other.ppm", MakeRgb(11, 4, 11)), folder + "/page-link.iff"}).status, 0);
  struct stat s;
  ASSERT_EQ(lstat((folder + "/page-link.iff").c_str(), &s), 0);
  EXPECT_TRUE(S_ISLNK(s.st_mode));
  EXPECT_EQ(PageWidths(page), std::vector<int>{11});
#else
  SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
#endif
  EXPECT_EQ(Leftovers(folder), std::vector<std::string>{});
}

#if !defined(_WIN32)
// Outputs that are not regular files are written as streams, as netpbm and FFmpeg write
// them: /dev/null, /dev/stdout, a FIFO read by another process and a process substitution
// get the bytes a regular file gets, from a load and from a single-page save.
TEST(ToolOutput, StreamsGetTheBytesAFileGets) {
  if (!CanRunTool()) GTEST_SKIP() << "no shell to run the tool";
  const std::string folder = FreshFolder("streams");
  const std::string image = WritePam(folder + "/in.pam", MakeRgb(301, 40, 3));
  const std::string page = folder + "/page.iff";
  ASSERT_EQ(RunRaw({"save", image, page}).status, 0);
  ASSERT_EQ(RunRaw({"load", page, folder + "/page.pam"}).status, 0);
  const std::string fifo = folder + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string got = folder + "/got";
  const struct {
    std::vector<std::string> args;  // STREAM stands for the output
    Bytes expected;
  } commands[] = {
      {{"load", page, "STREAM", "--format", "pam"}, ReadFile(folder + "/page.pam")},
      {{"save", image, "STREAM"}, ReadFile(page)},
  };
  for (const auto& c : commands) {
    // The tool's words before and after the output, which the shell lines put in between.
    const std::string before = ToolCommand({c.args[0], c.args[1]});
    std::string after;
    for (size_t i = 3; i < c.args.size(); ++i) after += " " + ShellQuoted(c.args[i]);
    const struct {
      const char* name;
      std::string line;  // a shell line that leaves what arrived in `got`
    } outputs[] = {
        {"/dev/stdout", before + " /dev/stdout" + after + " > " + ShellQuoted(got)},
        {"a FIFO", "cat " + ShellQuoted(fifo) + " > " + ShellQuoted(got) + " & " + before + " " + ShellQuoted(fifo) +
                       after + "; s=$?; wait; exit $s"},
        {"a process substitution",
         "bash -c " + ShellQuoted(before + " >(cat > " + ShellQuoted(got) + ")" + after + "; s=$?; wait $!; exit $s")},
    };
    for (const auto& o : outputs) {
      SCOPED_TRACE(c.args[0] + " to " + o.name);
      std::remove(got.c_str());
      const ToolRun run = RunShell(o.line + " 2>&1");
      EXPECT_EQ(run.status, 0) << run.output;
      EXPECT_EQ(run.output, "");
      EXPECT_EQ(ReadFile(got), c.expected);
    }
    std::vector<std::string> toNull = c.args;
    std::replace(toNull.begin(), toNull.end(), std::string("STREAM"), std::string("/dev/null"));
    const Exit run = RunRaw(toNull);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "");
  }
  EXPECT_EQ(Leftovers(folder), std::vector<std::string>{});
}

// A page of `planes` unpacked planes with the given palette (r, g, b bytes) and a pixel
// pattern that reaches every index.
Bytes PalettePage(uint16_t width, uint16_t height, uint8_t planes, const Bytes& palette) {
  const size_t planeRow = ((width + 15) / 16) * 2;
  Bytes body;
  for (uint16_t y = 0; y < height; ++y)
    for (uint8_t p = 0; p < planes; ++p)
      for (size_t b = 0; b < planeRow; ++b) body.push_back(static_cast<uint8_t>((y * 37 + p * 11 + b * 5) * 0x9D));
  return iff::Group("FORM", "ILBM", iff::Cat({iff::Bmhd(width, height, planes), iff::Chunk("CMAP", palette),
                                             iff::Chunk("BODY", body)}));
}

// Each output format holds the page's colours as an independent decoder sees them; PGM and
// PBM only where exact, PNM as the smallest of PBM, PGM and PPM that is; `-` is standard
// output, PAM unless --format says otherwise.
TEST(ToolOutput, LoadWritesEveryFormatAsItsColours) {
  if (!CanRunTool()) GTEST_SKIP() << "no shell to run the tool";
  if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  const std::string folder = FreshFolder("formats");
  Bytes grey, blackWhite = {0, 0, 0, 255, 255, 255}, colour;
  for (int i = 0; i < 16; ++i) grey.insert(grey.end(), 3, static_cast<uint8_t>(i * 17));
  for (int i = 0; i < 16; ++i) colour.insert(colour.end(), {uint8_t(i * 16), uint8_t(255 - i * 9), uint8_t(i * 3)});
  const struct {
    const char* name;
    Bytes page;
    std::string pnmMagic;
    bool grey, blackWhite;
  } pages[] = {
      {"bw", PalettePage(21, 5, 1, blackWhite), "P4", true, true},
      {"grey", PalettePage(19, 4, 4, grey), "P5", true, false},
      {"colour", PalettePage(17, 3, 4, colour), "P6", false, false},
  };
  for (const auto& p : pages) {
    SCOPED_TRACE(p.name);
    const std::string iffPath = folder + "/" + p.name + ".iff";
    WriteFile(iffPath, p.page);
    const std::string ppm = folder + "/" + p.name + ".ppm";
    ASSERT_EQ(RunRaw({"load", iffPath, ppm}).status, 0);
    Image reference;
    ASSERT_TRUE(ReadsImage(ppm, &reference));
    const Bytes colours = reference.pixels;
    EXPECT_EQ(FfmpegFrames(ppm), colours);

    std::vector<std::string> formats = {"pam", "pnm", "pgm", "pbm"};
    if (HavePng()) formats.push_back("png");
    for (const std::string& format : formats) {
      SCOPED_TRACE(format);
      const std::string out = folder + "/" + p.name + "-out." + format;
      Exit run = RunRaw({"load", iffPath, out});
      const bool exact = format == "pgm" ? p.grey : format == "pbm" ? p.blackWhite : true;
      if (!exact) {
        // Made grey by the Rec. 601 weights, PBM then black below half, with a note.
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("written as grey"), std::string::npos) << run.output;
        Bytes expected;
        for (size_t i = 0; i + 2 < colours.size(); i += 3) {
          uint8_t g = static_cast<uint8_t>((299u * colours[i] + 587u * colours[i + 1] + 114u * colours[i + 2] + 500u) / 1000u);
          if (format == "pbm") g = g < 128 ? 0 : 255;
          expected.insert(expected.end(), 3, g);
        }
        EXPECT_EQ(FfmpegFrames(out), expected);
        continue;
      }
      ASSERT_EQ(run.status, 0) << run.output;
      EXPECT_EQ(FfmpegFrames(out), colours);
      const Bytes written = ReadFile(out);
      if (format == "pnm") {
        EXPECT_EQ(std::string(written.begin(), written.begin() + std::min<size_t>(2, written.size())), p.pnmMagic);
      }

      // The same image through standard output.
      Exit piped = RunRaw({"load", iffPath, "-", "--format", format});
      ASSERT_EQ(piped.status, 0) << piped.output;
      const std::string copy = folder + "/" + p.name + "-piped." + format;
      WriteFile(copy, Bytes(piped.output.begin(), piped.output.end()));
      EXPECT_EQ(ReadFile(copy), written);
    }
    Exit plain = RunRaw({"load", iffPath, "-"});
    EXPECT_EQ(plain.output.substr(0, 3), "P7\n");
  }
  Exit unknown = RunRaw({"load", folder + "/bw.iff", "-", "--format", "gif"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.output.find("unknown image format 'gif'"), std::string::npos) << unknown.output;
  EXPECT_EQ(Leftovers(folder), std::vector<std::string>{});
}

#endif

// A short file whose header declares a huge page costs no memory for the page before its
// rows prove to be there: the load fails as a corrupt file within a small footprint.
TEST(ToolOutput, AHugeDeclaredPageTakesNoMemoryBeforeItsRows) {
  const std::string folder = FreshFolder("huge");
  const std::string file = folder + "/huge.iff";
  // 16384 x 16384 at 24 planes, ByteRun1, and a body of a few hundred bytes.
  WriteFile(file, iff::Group("FORM", "ILBM", iff::Cat({iff::Bmhd(16384, 16384, 24, 0, 1),
                                                       iff::Chunk("BODY", iff::Repeat(0x81, 700))})));
  ASSERT_LT(ReadFile(file).size(), 1000u);
  for (const char* out : {"out.ppm", "out.png"}) {
    SCOPED_TRACE(out);
    Exit run = RunMeasured({"load", file, folder + "/" + out});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("huge.iff: "), std::string::npos) << run.output;
#if !defined(_WIN32)
    // Far below the 805 MB the page would take. (Wine reports no memory figures for a
    // process that has ended; there the test checks the result alone.)
    EXPECT_GT(run.peakKiB, 0);
    EXPECT_LT(run.peakKiB, 100 * 1024);
#endif
    EXPECT_FALSE(FileExists(folder + "/" + out));
  }
  EXPECT_EQ(Leftovers(folder), std::vector<std::string>{});
}

// A module that starts a save over after a failed write asks for row 0 again: the command
// gives the rows again from the top, from every kind of input it saves from (rows read again
// from a PAM or PNG, an image held whole, an ILBM page decoded again, each image of a netpbm
// stream from where that image starts), and the file is the one a save without the restart
// writes. The stand-in module (tests/support/restarting_module.cpp) fails the kernel's first
// write after the first row, checks that the failed attempt left no kernel memory or file
// behind, saves again, and says when the command left anything in the kernel at the end.
TEST(ToolOutput, ASaveStartedOverGetsItsRowsAgainFromTheTop) {
  const std::string folder = FreshFolder("restart");
  const std::string few = WritePam(folder + "/few.pam", MakeIndexed(37, 23, 5, 32, 3));
  // 24 planes unpacked: a body larger than the module's write buffer, so the first attempt
  // fails in the middle of the rows rather than after the last.
  const std::string big = WritePam(folder + "/big.pam", MakeRgb(600, 400, 7));
  const std::string plain = folder + "/plain.pgm";
  std::string text = "P2\n7 5\n15\n";
  for (int i = 0; i < 7 * 5; ++i) text += std::to_string(i * 5 % 16) + (i % 7 == 6 ? "\n" : " ");
  WriteFile(plain, iff::Text(text));
  const std::string page = folder + "/page.iff", bigPage = folder + "/big-page.iff";
  ASSERT_EQ(RunRaw({"save", few, page}).status, 0);
  ASSERT_EQ(RunRaw({"save", big, bigPage, "--24", "--unpacked"}).status, 0);
  const std::string stream = folder + "/stream.ppm";
  const std::string second = WritePam(folder + "/second.ppm", MakeRgb(29, 17, 5));
  WriteFile(stream, iff::Cat({ReadFile(WritePam(folder + "/first.ppm", MakeRgb(31, 9, 4))), ReadFile(second)}));
  struct Case {
    const char* name;
    std::vector<std::string> args;  // IN and the options
    size_t saves;
  };
  std::vector<Case> cases = {
      {"pam", {few}, 1},
      {"plain pgm", {plain}, 1},
      {"24 planes unpacked", {big, "--24", "--unpacked"}, 1},
      {"ilbm page", {"--from-page", "1", page}, 1},
      {"large ilbm page", {"--from-page", "1", bigPage, "--unpacked"}, 1},
      {"netpbm stream", {stream, "--multi"}, 2},
  };
  if (HavePng()) {
    ASSERT_TRUE(WritesImage(folder + "/few.png", MakeIndexed(37, 23, 5, 32, 3)));
    cases.push_back({"png", {folder + "/few.png"}, 1});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string normal = folder + "/normal.iff", restarted = folder + "/restarted.iff";
    std::vector<std::string> args = {"save"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<std::string> normalArgs = args, restartedArgs = args;
    normalArgs.push_back(normal);
    restartedArgs.push_back(restarted);
    const Exit once = RunRaw(normalArgs);
    ASSERT_EQ(once.status, 0) << once.output;
    const Exit twice = RunRaw(restartedArgs, std::string("ILBM_MODULE=") + ILBM_RESTARTING_MODULE_PATH);
    EXPECT_EQ(twice.status, 0) << twice.output;
    // Every save started over, and the module found nothing else to say.
    size_t restarts = 0, notes = 0;
    for (size_t at = 0; (at = twice.output.find("restarting module: ", at)) != std::string::npos; ++at) ++notes;
    for (size_t at = 0; (at = twice.output.find("; saving again from row 0", at)) != std::string::npos; ++at)
      ++restarts;
    EXPECT_EQ(restarts, c.saves) << twice.output;
    EXPECT_EQ(notes, c.saves) << twice.output;
    EXPECT_TRUE(ReadFile(restarted) == ReadFile(normal)) << "the save started over wrote other bytes";
    EXPECT_EQ(Leftovers(folder), std::vector<std::string>{});
    std::remove(normal.c_str());
    std::remove(restarted.c_str());
  }
}

#if !defined(_WIN32)
// A replaced file keeps its permissions; a new one gets the usual ones.
TEST(ToolOutput, ReplacedFilesKeepTheirMode) {
  if (!CanRunTool()) GTEST_SKIP() << "no shell to run the tool";
  const std::string folder = FreshFolder("modes");
  const std::string image = WritePam(folder + "/in.ppm", MakeRgb(9, 4, 9));
  const std::string multi = folder + "/multi.iff";
  ASSERT_EQ(RunRaw({"save", image, multi, "--multi"}).status, 0);
  ASSERT_EQ(chmod(multi.c_str(), 0640), 0);
  const std::string out = folder + "/out.ppm";
  ASSERT_EQ(RunRaw({"load", multi, out}).status, 0);
  ASSERT_EQ(chmod(out.c_str(), 0604), 0);
  ASSERT_EQ(RunRaw({"save", image, multi, "--insert", "--page", "1"}).status, 0);
  ASSERT_EQ(RunRaw({"load", multi, out}).status, 0);
  struct stat s;
  ASSERT_EQ(stat(multi.c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 07777, 0640u);
  ASSERT_EQ(stat(out.c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 07777, 0604u);
  const mode_t mask = umask(022);
  umask(mask);
  ASSERT_EQ(RunRaw({"load", multi, folder + "/new.ppm"}).status, 0);
  ASSERT_EQ(stat((folder + "/new.ppm").c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 07777, 0666u & ~mask);
}

#endif

// ilbm load --partial of a page whose data ends early: the rows the module delivered before
// it refused the page stay, the others are black (clear where the output keeps the mask),
// the file is written and the command says where the data ended, with exit status 1. Files
// cut short (their outer size then claims more than they hold) and pages whose BODY alone is
// short, of every body form, to PNG and PAM; without --partial nothing is written.
TEST(ToolOutput, PartialLoadsKeepTheRowsBeforeTheCut) {
  if (!CanRunTool()) GTEST_SKIP() << "no shell to run the tool";
  const std::string folder = FreshFolder("partial");
  auto saved = [&](const Image& image, std::vector<std::string> options) {
    WritePam(folder + "/source.pam", image);
    std::vector<std::string> args = {"save", folder + "/source.pam", folder + "/page.iff"};
    args.insert(args.end(), options.begin(), options.end());
    EXPECT_EQ(RunTool(args).status, 0);
    const Bytes page = ReadFile(folder + "/page.iff");
    std::remove((folder + "/source.pam").c_str());
    std::remove((folder + "/page.iff").c_str());
    return page;
  };
  // A masked page: 4 planes and a mask plane of every other pixel, unpacked.
  Bytes masked = iff::Cat({iff::Bmhd(21, 9, 4, MaskingHasMask), iff::Cmap(16)});
  {
    const int planeRow = 4;
    Bytes body;
    for (int y = 0; y < 9; ++y)
      for (int p = 0; p < 5; ++p)
        for (int b = 0; b < planeRow; ++b) body.push_back(p == 4 ? 0xAA : static_cast<uint8_t>(17 * y + 5 * p + b));
    masked = iff::Group("FORM", "ILBM", iff::Cat({masked, iff::Chunk("BODY", body)}));
  }
  Bytes chunky;
  for (int i = 0; i < 64 * 40; ++i) chunky.push_back(static_cast<uint8_t>(i * 7 + i / 64));
  const Bytes pbm = iff::Group("FORM", "PBM ", iff::Cat({iff::Bmhd(64, 40, 8), iff::Cmap(256), iff::Chunk("BODY", chunky)}));
  const struct {
    const char* name;
    Bytes page;
  } forms[] = {
      {"ilbm packed", saved(MakeIndexed(37, 23, 5, 32, 3), {})},
      {"ilbm unpacked", saved(MakeIndexed(37, 23, 5, 32, 4), {"--unpacked"})},
      {"24 planes packed", saved(MakeRgb(29, 17, 5), {"--24"})},
      {"pbm", pbm},
      {"masked", masked},
  };
  // The page cut to 60 % of its bytes, as a broken download leaves it; and the same bytes
  // with the FORM size made to fit them, so that only the BODY runs short.
  auto cut = [](const Bytes& page, bool mendOuterSize) {
    Bytes part(page.begin(), page.begin() + static_cast<long>(page.size() * 6 / 10));
    if (mendOuterSize) {
      const uint32_t size = static_cast<uint32_t>(part.size() - 8);
      for (int i = 0; i < 4; ++i) part[4 + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
    }
    return part;
  };
  for (const auto& form : forms) {
    for (bool mended : {false, true}) {
      for (const char* extension : {"pam", "png"}) {
        SCOPED_TRACE(std::string(form.name) + (mended ? ", body short" : ", file cut") + ", " + extension);
        const std::string whole = folder + "/whole.iff", broken = folder + "/cut.iff";
        const std::string reference = folder + "/reference." + extension, out = folder + "/out." + extension;
        WriteFile(whole, form.page);
        WriteFile(broken, cut(form.page, mended));
        ASSERT_EQ(RunTool({"load", whole, reference}).status, 0);
        EXPECT_EQ(RunTool({"load", broken, out}).status, 1);
        EXPECT_FALSE(fs::exists(out)) << "written without --partial";
        ToolRun run = RunTool({"load", "--partial", broken, out});
        EXPECT_EQ(run.status, 1) << run.output;
        const std::string said = "ilbm: " + broken + ": the page's data ends at row ";
        const size_t at = run.output.find(said);
        ASSERT_NE(at, std::string::npos) << run.output;
        EXPECT_EQ(run.output.find('\n', at), run.output.size() - 1) << "the last line: " << run.output;
        const uint32_t endRow = static_cast<uint32_t>(std::stoul(run.output.substr(at + said.size())));
        // Data of the first rows is there in every cut: the module delivered them.
        EXPECT_GT(endRow, 1u) << run.output;
        Image expected, written;
        ASSERT_TRUE(ReadsImage(reference, &expected));
        ASSERT_TRUE(ReadsImage(out, &written));
        ASSERT_EQ(written.width, expected.width);
        ASSERT_EQ(written.height, expected.height);
        EXPECT_LT(endRow, expected.height + 1);
        const Bytes want = ColoursOf(expected), got = ColoursOf(written);
        const size_t kept = size_t(endRow - 1) * expected.width * 3;
        EXPECT_TRUE(std::equal(want.begin(), want.begin() + static_cast<long>(kept), got.begin()));
        // The rows behind are of one colour: black, or a palette's darkest where it has no black
        // (no darker than any colour the page shows).
        ASSERT_LT(kept, got.size());
        const Bytes fill(got.begin() + static_cast<long>(kept), got.begin() + static_cast<long>(kept) + 3);
        for (size_t i = kept; i < got.size(); i += 3) ASSERT_TRUE(std::equal(fill.begin(), fill.end(), got.begin() + static_cast<long>(i))) << i;
        for (size_t i = 0; i < want.size(); i += 3) ASSERT_LE(fill[0] + fill[1] + fill[2], want[i] + want[i + 1] + want[i + 2]) << i;
        if (std::string(form.name) == "masked" && std::string(extension) == "pam") {
          // The mask of the rows kept stays; the rows behind them are clear.
          const Bytes file = ReadFile(out), full = ReadFile(reference);
          const std::string text(file.begin(), file.end());
          ASSERT_NE(text.find("TUPLTYPE RGB_ALPHA"), std::string::npos) << text.substr(0, 80);
          const size_t start = text.find("ENDHDR\n") + 7, fullStart = std::string(full.begin(), full.end()).find("ENDHDR\n") + 7;
          const size_t keptSamples = size_t(endRow - 1) * expected.width * 4;
          EXPECT_TRUE(std::equal(full.begin() + static_cast<long>(fullStart),
                                 full.begin() + static_cast<long>(fullStart + keptSamples),
                                 file.begin() + static_cast<long>(start)));
          for (size_t i = start + keptSamples + 3; i < file.size(); i += 4) ASSERT_EQ(file[i], 0) << i;
        }
        EXPECT_EQ(Leftovers(folder), std::vector<std::string>{});
        for (const std::string& name : {whole, broken, reference, out}) std::remove(name.c_str());
      }
    }
  }
}

}  // namespace

#if !defined(_WIN32)
// Files of a few bytes whose headers claim huge pages: under an address-space limit of
// 256 MB every command gives a clean error or a result, never an abort, and leaves no
// temporary file; `save --from-page` holds a few rows, not the page the header claims, so
// no run of it fails for want of memory or grows large. (An address limit cannot be set
// for the sanitizers' own reservations.)
TEST(ToolOutput, HeaderBombsEndCleanlyWithinAnAddressLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
#else
  using iff::Bmhd;
  using iff::Chunk;
  using iff::Group;
  const iff::Bytes runs = iff::Repeat(0x81, 64);  // runs of zeros, far too few for the page
  auto ilbm = [&](uint16_t w, uint16_t h, uint8_t planes, uint8_t masking, uint8_t compression, bool cmap, bool ham,
                  const iff::Bytes& body) {
    iff::Bytes chunks = iff::Cat({Bmhd(w, h, planes, masking, compression)});
    if (cmap) chunks = iff::Cat({chunks, iff::Cmap(1 << (planes > 8 ? 8 : planes))});
    if (ham) chunks = iff::Cat({chunks, iff::Camg(CamgHam)});
    return Group("FORM", "ILBM", iff::Cat({chunks, Chunk("BODY", body)}));
  };
  const iff::Bytes vdat = Chunk("VDAT", iff::Cat({iff::Be16(4), iff::Bytes{1, 0}, iff::Be16(0xFFFF), iff::Be16(0)}));
  struct Bomb {
    const char* name;
    iff::Bytes file;
  } bombs[] = {
      {"masked 64000 x 64000", ilbm(64000, 64000, 1, MaskingHasMask, 1, true, false, runs)},
      {"masked 16000 x 16000", ilbm(16000, 16000, 8, MaskingHasMask, 1, true, false, runs)},
      {"masked unpacked 16000 x 16000", ilbm(16000, 16000, 1, MaskingHasMask, 0, true, false, iff::Bytes(64))},
      {"vdat beyond the limit", ilbm(64000, 64000, 4, 0, 2, true, false, vdat)},
      {"vdat within the limit", ilbm(64000, 33554, 1, 0, 2, true, false, vdat)},
      {"masked vdat", ilbm(16000, 16000, 1, MaskingHasMask, 2, true, false, iff::Cat({vdat, vdat}))},
      {"acbm", Group("FORM", "ACBM", iff::Cat({Bmhd(64000, 33554, 1, MaskingHasMask), iff::Cmap(2),
                                                Chunk("ABIT", iff::Bytes(64))}))},
      {"pbm", Group("FORM", "PBM ", iff::Cat({Bmhd(64000, 64000, 8, 0, 1), iff::Cmap(256), Chunk("BODY", runs)}))},
      {"24 planes", ilbm(16384, 16384, 24, 0, 1, false, false, runs)},
      {"ham8", ilbm(64000, 64000, 8, 0, 1, true, true, runs)},
      {"ham6 masked", ilbm(64000, 64000, 6, MaskingHasMask, 1, true, true, runs)},
  };
  const std::string folder = FreshFolder("bombs");
  const rlim_t limit = rlim_t{256} << 20;
  for (const Bomb& b : bombs) {
    SCOPED_TRACE(b.name);
    const std::string in = folder + "/bomb.iff";
    WriteFile(in, b.file);
    const std::vector<std::vector<std::string>> runs = {
        {"info", in},
        {"load", in, folder + "/out.pam"},
        {"load", in, folder + "/out.png"},
        {"save", "--from-page", "1", in, folder + "/out.iff"},
    };
    for (const auto& args : runs) {
      SCOPED_TRACE(args[0] + " " + args.back());
      Exit run = RunRaw(args, "", Limits{0, limit, true});
      EXPECT_EQ(run.signal, 0) << run.output;
      EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status << ": " << run.output;
      if (run.status == 1) {
        EXPECT_NE(run.output.find("ilbm: "), std::string::npos) << run.output;
      }
      if (args[0] == "save") {
        EXPECT_EQ(run.output.find("not enough memory"), std::string::npos) << run.output;
        EXPECT_LT(run.peakKiB, 32 * 1024) << run.output;
      }
      EXPECT_EQ(Leftovers(folder), std::vector<std::string>{}) << run.output;
      for (const std::string& name : Listing(folder))
        if (name != "bomb.iff") std::remove((folder + "/" + name).c_str());
    }
  }
  // Huge PNG and PNM headers over a few bytes of data, saved.
  auto pngChunk = [](const std::string& kind, const iff::Bytes& data) {
    const iff::Bytes typed = iff::Cat({iff::Text(kind), data});
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), typed.data(), static_cast<uInt>(typed.size()));
    return iff::Cat({iff::Be32(static_cast<uint32_t>(data.size())), typed, iff::Be32(static_cast<uint32_t>(crc))});
  };
  auto png = [&](uint32_t w, uint32_t h, uint8_t colourType) {
    const iff::Bytes zeros(64, 0);
    iff::Bytes idat(compressBound(zeros.size()));
    uLongf size = idat.size();
    compress(idat.data(), &size, zeros.data(), zeros.size());
    idat.resize(size);
    return iff::Cat({iff::Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'},
                     pngChunk("IHDR", iff::Cat({iff::Be32(w), iff::Be32(h), iff::Bytes{8, colourType, 0, 0, 0}})),
                     pngChunk("IDAT", idat), pngChunk("IEND", {})});
  };
  const Bomb inputs[] = {
      {"huge RGB PNG", png(65535, 65535, 2)},
      {"huge RGBA PNG", png(16384, 16384, 6)},
      {"huge palette PNG", png(16000, 16000, 3)},
      {"huge PPM", iff::Cat({iff::Text("P6\n65535 65535\n255\n"), iff::Bytes(64, 0)})},
      {"huge PAM", iff::Cat({iff::Text("P7\nWIDTH 16384\nHEIGHT 16384\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"),
                             iff::Bytes(64, 0)})},
      {"huge plain PGM", iff::Text("P2\n16384 16384\n255\n" + std::string(64, '1'))},
      {"huge 16-bit PPM", iff::Cat({iff::Text("P6 16384 16384 65535\n"), iff::Bytes(64, 0)})},
  };
  for (const Bomb& b : inputs) {
    SCOPED_TRACE(b.name);
    const std::string in = folder + "/bomb.image";
    WriteFile(in, b.file);
    Exit run = RunRaw({"save", in, folder + "/out.iff"}, "", Limits{0, limit});
    EXPECT_EQ(run.signal, 0) << run.output;
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(run.output.rfind("ilbm: " + in + ": ", 0), 0u) << run.output;
    EXPECT_EQ(Leftovers(folder), std::vector<std::string>{}) << run.output;
    std::remove((folder + "/out.iff").c_str());
  }
#endif
}
#endif

// load --all of an animation of more frames than a group holds: every frame in place, each
// as a load of that one frame writes it, and no temporary file left.
TEST(ToolOutput, LoadAllPutsEveryFrameOfAnAnimationInPlace) {
  const std::string folder = FreshFolder("frame-groups");
  const std::string file = folder + "/movie.anim";
  WriteFile(file, anim::AnimFile(anim::MovingPicture(16, 8, 2, 80, 5)));
  const Bytes old(64, 'o');
  WriteFile(PagePath(folder, 70), old);
  Exit run = RunRaw({"-q", "load", file, folder + "/p%d.pam", "--all"});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(Leftovers(folder), std::vector<std::string>{});
  for (int k = 1; k <= 80; ++k) EXPECT_TRUE(FileExists(PagePath(folder, k))) << "frame " << k;
  for (int k : {1, 64, 65, 70, 80}) {
    SCOPED_TRACE("frame " + std::to_string(k));
    const std::string alone = folder + "/alone.pam";
    ASSERT_EQ(RunRaw({"load", file, alone, "--page", std::to_string(k)}).status, 0);
    EXPECT_EQ(ReadFile(PagePath(folder, k)), ReadFile(alone));
  }
}

// HAM pages have settings of their own for PNG: the corpus's HAM files, in slices of which
// the first is probed for matches, give their own pixels.
TEST(ToolOutput, HamPagesInPngHoldTheirPixels) {
  if (!HavePng()) GTEST_SKIP() << "built without PNG";
  if (!HaveCorpus()) GTEST_SKIP() << "no corpus";
  const std::string folder = FreshFolder("ham-png");
  for (const char* name : {"zigimg/sample-ham.iff", "zigimg/sample-ham8.iff", "serenity/ham6.iff"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(RunRaw({"load", CorpusPath(name), folder + "/a.png"}).status, 0);
    ASSERT_EQ(RunRaw({"load", CorpusPath(name), folder + "/a.pam"}).status, 0);
    Image png, pam;
    ASSERT_TRUE(ReadsImage(folder + "/a.png", &png));
    ASSERT_TRUE(ReadsImage(folder + "/a.pam", &pam));
    EXPECT_EQ(png.pixels, pam.pixels);
  }
}
