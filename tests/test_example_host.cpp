// What the example host of examples/ wrote (ctest runs it first, as the test example_host):
// its PAM pages equal the module's own load of the sample, and the copy it edited holds the
// sample's pages 2, 3 and 1, the appended page having survived the deletion of page 1.
#include "platform/imageio/image_io.h"
#include "support/host_load.h"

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

}  // namespace
