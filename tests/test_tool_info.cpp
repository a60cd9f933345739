// The ilbm command's description of files, as a person or a script sees it.
#include "support/run_tool.h"
#include "support/test_host.h"

using namespace testhost;

namespace {

TEST(ToolInfo, DescribesEveryPageOfAMultiPageFile) {
  if (!CanRunTool()) GTEST_SKIP() << "no shell to run the tool";
  iff::PageSpec a, b;
  a.width = 37;
  a.planes = 3;
  a.cmapEntries = 8;
  b.width = 20;
  b.height = 5;
  b.planes = 6;
  b.ham = true;
  b.compression = 1;
  std::string path = TempPath("two.iff");
  WriteFile(path, iff::Group("CAT ", "ILBM", iff::Cat({iff::Page(a), iff::Page(b)})));

  ToolRun all = RunTool({"info", path, "--all"});
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.output,
            "file=\"" + path + "\" format=multi page=1 pages=2 width=37 height=2 bits=3 colors=palette "
            "compression=\"No Compression\" image_bytes=32\n"
            "file=\"" + path + "\" format=multi page=2 pages=2 width=20 height=5 bits=24 colors=ham "
            "compression=\"Run Length + HAM6 \" image_bytes=300\n");

  ToolRun last = RunTool({"info", path, "--page", "-1"});
  EXPECT_EQ(last.status, 0);
  EXPECT_NE(last.output.find("page=2 pages=2"), std::string::npos) << last.output;
}

TEST(ToolInfo, FailuresAreOneLineNamingTheFileAndTheCause) {
  if (!CanRunTool()) GTEST_SKIP() << "no shell to run the tool";
  std::string list = TempPath("list.iff");
  WriteFile(list, iff::Group("LIST", "ILBM", iff::Page({})));
  const struct {
    std::vector<std::string> args;
    int status;
    std::string text;
  } cases[] = {
      {{"info", list}, 1, "ilbm: " + list + ": not supported"},
      {{"info", TempPath("missing.iff")}, 1,
       "cannot open the file for reading: No such file or directory (result -10)"},
      {{"info"}, 2, "FILE is required; see 'ilbm info --help'"},
      {{"info", list, "--page", "x"}, 2, "bad page number"},
      {{"frobnicate"}, 2, "unknown command"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.output.find(c.text), std::string::npos) << run.output;
  }
}

}  // namespace
