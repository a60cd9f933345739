// What the example host of examples/ wrote (ctest runs it first, as the test example_host):
// its PAM pages equal the module's own load of the sample, and the copy it edited holds the
// sample's pages 2, 3 and 1, the appended page having survived the deletion of page 1. And
// the example's own load, given a file replaced between its describe and its load, keeps to
// the rows it sized for.
#include "example_host_calls.h"
#include "platform/imageio/image_io.h"
#include "tests/support/host_load.h"

using namespace testhost;

namespace {

constexpr uint32_t kSamplePages = 3;

class ExampleHost : public ModuleTest {};

TEST_F(ExampleHost, EveryPamEqualsTheModulesLoad) {
  for (uint32_t n = 1; n <= kSamplePages; ++n) {
    LoadSettings settings;
    settings.page = n;
    LoadedPage expected = LoadPage(ILBM_SAMPLE_PAGES, settings);
    ASSERT_EQ(expected.result, ResultSuccess) << "page " << n;

    Image written;
    std::string error;
    const std::string pam = std::string(ILBM_EXAMPLE_PAGES) + "-" + std::to_string(n) + ".pam";
    ASSERT_TRUE(ReadImage(pam, &written, &error)) << pam << ": " << error << " (run through ctest)";
    EXPECT_EQ(written.width, expected.width) << "page " << n;
    EXPECT_EQ(written.height, expected.height) << "page " << n;
    EXPECT_EQ(FirstDifference(PageRgb(expected), written.pixels, expected.width), "") << "page " << n;
  }
  EXPECT_KERNEL_CLEAN();
}

TEST_F(ExampleHost, TheEditedCopyHoldsPagesTwoThreeAndOne) {
  FileInfo info{};
  ASSERT_EQ(Describe(ILBM_EXAMPLE_WORK, 1, &info), ResultSuccess);
  EXPECT_EQ(info.FormatCode, FormatIlbmCat);
  ASSERT_EQ(info.PageCount, 3);
  const uint32_t samplePage[] = {2, 3, 1};
  for (uint32_t n = 1; n <= 3; ++n) {
    LoadSettings in, out;
    in.page = samplePage[n - 1];
    out.page = n;
    LoadedPage expected = LoadPage(ILBM_SAMPLE_PAGES, in);
    LoadedPage actual = LoadPage(ILBM_EXAMPLE_WORK, out);
    ASSERT_EQ(actual.result, ResultSuccess) << "page " << n;
    EXPECT_EQ(actual.bitsPerPixel, expected.bitsPerPixel) << "page " << n;
    EXPECT_EQ(actual.rows, expected.rows) << "page " << n;
    EXPECT_EQ(FirstDifference(PageRgb(expected), PageRgb(actual), expected.width), "") << "page " << n;
  }
  EXPECT_KERNEL_CLEAN();
}

// The file the swap writes over the described one.
iff::Bytes gReplacement;
std::string gSwappedPath;

void SwapFile() { WriteFile(gSwappedPath, gReplacement); }

// A 37 x 21 page is described, then another page is written over it before the load opens
// the file. More rows or longer ones than described: the example stops at the first row it
// has no room for and copies no more than its own row size (ASan would see any byte past its
// buffer); fewer rows: it reports the change once the load ends. The same page: success.
TEST_F(ExampleHost, AFileReplacedBetweenDescribeAndLoadIsRefused) {
  struct Case {
    uint16_t width, height;
    uint8_t planes;
    int32_t result;
    uint32_t rowsTaken;
  };
  const Case cases[] = {
      {400, 300, 8, 2, 21},  // wider and higher
      {37, 300, 4, 2, 21},   // higher
      {400, 21, 8, 1, 21},   // wider rows, as many: each copied to the row size described
      {37, 10, 4, 2, 10},    // fewer rows
      {37, 21, 4, 1, 21},    // the same page
  };
  gSwappedPath = TempPath("swapped.iff");
  for (const Case& c : cases) {
    iff::PageShape described;
    described.width = 37;
    described.height = 21;
    described.planes = 4;
    WriteFile(gSwappedPath, iff::Page(described));
    iff::PageShape replacement;
    replacement.width = c.width;
    replacement.height = c.height;
    replacement.planes = c.planes;
    replacement.cmapEntries = 1 << c.planes;
    gReplacement = iff::Page(replacement);

    ExampleLoadOutcome outcome{};
    int32_t result = ExampleLoadSwapped(ILBM_MODULE_PATH, gSwappedPath.c_str(), SwapFile, &outcome);
    const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height);
    EXPECT_EQ(result, c.result) << what;
    EXPECT_EQ(outcome.width, 37u) << what;
    EXPECT_EQ(outcome.height, 21u) << what;
    EXPECT_EQ(outcome.rowsTaken, c.rowsTaken) << what;
    EXPECT_KERNEL_CLEAN() << what;
  }
}

}  // namespace
