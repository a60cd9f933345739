// ilbm load FILE... --out-dir DIR: many files at once, each written as a single load writes
// it, failures named and counted.
#include "Common/iff_format.h"
#include "tests/support/form_files.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_host.h"

using namespace testhost;

namespace {

// The two scratch paths of one test. MakeInputs creates `in` and fills it, but leaves `out`
// absent, so the tool has to make that folder itself.
struct Folder {
  std::string in, out;
};

// A folder of inputs: two good single pages, a two-page file and one that is not ILBM.
Folder MakeInputs(const std::string& name) {
  Folder f{TempPath(name + "-in"), TempPath(name + "-out")};
  // Both folders go first: outputs left by an earlier run would spoil the counts and listings of
  // `out` that the tests take.
  RunShell("rm -rf " + ShellQuoted(f.in) + " " + ShellQuoted(f.out) + " && mkdir -p " + ShellQuoted(f.in));
  const iff::PageShape a = iff::PaletteShape(17);
  const iff::PageShape b = iff::HamShape(40, 3, CompressionByteRun1);
  WriteFile(f.in + "/a.iff", iff::Page(a));
  WriteFile(f.in + "/b.lbm", iff::Page(b));
  // The HAM page comes first here, so page 1 of two.iff matches b.lbm and page 2 matches a.iff.
  WriteFile(f.in + "/two.iff", iff::Group("CAT ", "ILBM", iff::Cat({iff::Page(b), iff::Page(a)})));
  WriteFile(f.in + "/broken.iff", Bytes{'n', 'o', 't', ' ', 'I', 'L', 'B', 'M'});
  return f;
}

TEST(ToolBatch, EveryFileIsWrittenAsItsOwnLoadWritesIt) {
  if (!CanRunTool()) GTEST_SKIP() << "no shell to run the tool";
  // One job and four must give the same files, messages and exit status. The number is also part
  // of the folder name, which keeps the two rounds apart.
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    const Folder f = MakeInputs(std::string("batch") + jobs);
    ToolRun run = RunTool({"load", f.in + "/a.iff", f.in + "/broken.iff", f.in + "/b.lbm", f.in + "/two.iff",
                           "--out-dir", f.out, "-j", jobs});
    // The broken file stands second of four, so this also shows that a failure does not stop the
    // files after it.
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("broken.iff: "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("1 of 4 files failed: " + f.in + "/broken.iff"), std::string::npos) << run.output;
    for (const char* stem : {"a", "b", "two"}) {
      const std::string single = TempPath(std::string("single-") + stem + ".png");
      const std::string input = f.in + "/" + stem + (std::string(stem) == "b" ? ".lbm" : ".iff");
      ASSERT_EQ(RunTool({"load", input, single}).status, 0);
      EXPECT_EQ(ReadFile(f.out + "/" + stem + ".png"), ReadFile(single)) << stem;
    }
    // Without --all the two-page file gives one PNG, and broken.iff gives none: a, b and two make
    // 3.
    EXPECT_EQ(RunShell("ls " + ShellQuoted(f.out) + " | wc -l").output, "3\n");
  }
}

TEST(ToolBatch, AllPagesAndFormatsFollowTheSingleLoadsOptions) {
  if (!CanRunTool()) GTEST_SKIP() << "no shell to run the tool";
  const Folder f = MakeInputs("batch-all");
  ToolRun run = RunTool({"load", f.in + "/two.iff", f.in + "/a.iff", "--out-dir", f.out, "--all", "--format", "pam"});
  EXPECT_EQ(run.status, 0) << run.output;
  // With --all even the one-page a.iff gets a page number in its name. No %d is given here: the
  // tool builds the names from stem, page and format.
  EXPECT_EQ(RunShell("cd " + ShellQuoted(f.out) + " && ls").output, "a-1.pam\ntwo-1.pam\ntwo-2.pam\n");
  const std::string single = TempPath("batch-all-two-2.pam");
  ASSERT_EQ(RunTool({"load", f.in + "/two.iff", single, "--page", "2"}).status, 0);
  EXPECT_EQ(ReadFile(f.out + "/two-2.pam"), ReadFile(single));
}

TEST(ToolBatch, RefusalsBeforeAnythingIsWritten) {
  if (!CanRunTool()) GTEST_SKIP() << "no shell to run the tool";
  const Folder f = MakeInputs("batch-refused");
  RunShell("mkdir -p " + ShellQuoted(f.in + "/sub") + " && cp " + ShellQuoted(f.in + "/a.iff") + " " +
           ShellQuoted(f.in + "/sub/a.iff"));
  const struct {
    // Status 2 is for a command line that is wrong in itself, 1 for what the named paths turn out
    // to be, such as an --out-dir that is already a plain file.
    std::vector<std::string> args;
    int status;
    std::string text;
  } cases[] = {
      // Two inputs of one name would write one output.
      {{"load", f.in + "/a.iff", f.in + "/sub/a.iff", "--out-dir", f.out}, 1, "as " + f.in + "/a.iff does"},
      {{"load", f.in + "/a.iff", f.in + "/b.lbm", f.in + "/two.iff"}, 2, "several files need --out-dir"},
      {{"load", f.in + "/a.iff"}, 2, "OUT is required"},
      {{"load", "-", "--out-dir", f.out}, 2, "standard input cannot be one"},
      {{"load", f.in + "/a.iff", "--out-dir", f.in + "/a.iff"}, 1, "cannot make the folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_NE(run.output.find(c.text), std::string::npos) << run.output;
  }
  // MakeInputs removed this folder, so one look after the loop covers every case above: had a case
  // got as far as making it, it would still be there.
  EXPECT_NE(RunShell("test -e " + ShellQuoted(f.out)).status, 0) << "an output was written";
}

}  // namespace
