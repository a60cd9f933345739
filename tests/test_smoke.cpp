/*
 * Checks that describing page 1 of a default built file succeeds with width 16.
 */
#include "support/test_host.h"

using namespace testhost;

TEST_F(ModuleTest, DescribesASinglePage) {
  std::string path = TempPath("one.iff");
  WriteFile(path, iff::Page({}));
  FileInfo info{};
  EXPECT_EQ(Describe(path, 1, &info), ResultSuccess);
  EXPECT_EQ(info.Width, 16u);
}
