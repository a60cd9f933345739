// Pages written by other programs load pixel for pixel as netpbm's ilbmtoppm decodes them:
// files ppmtoilbm wrote, and real files from paint programs, which also load as FFmpeg
// decodes them where FFmpeg's rule is ours. Damaged files give a result code and leave
// nothing behind.
#include <set>
#include <sstream>

#include "tests/support/host_load.h"

using namespace testhost;

namespace {

class LoadPeersTest : public ModuleTest {};

// Loads page 1 of `iff` and compares it with netpbm's decoding in `ppm`.
void ExpectSameAsNetpbm(const std::string& iff, const std::string& ppm) {
  uint32_t width = 0, height = 0;
  Bytes expected;
  ASSERT_TRUE(ReadPpm(ppm, &width, &height, &expected)) << ppm;
  LoadedPage page = LoadPage(iff);
  ASSERT_EQ(page.result, ResultSuccess) << iff;
  ASSERT_EQ(page.width, width) << iff;
  ASSERT_EQ(page.height, height) << iff;
  EXPECT_EQ(FirstDifference(expected, PageRgb(page), width), "") << iff;
  EXPECT_KERNEL_CLEAN() << iff;
}

TEST_F(LoadPeersTest, FilesWrittenByPpmtoilbm) {
  if (!HavePeerFiles()) GTEST_SKIP() << "netpbm not installed";
  int files = 0;
  for (const std::string& line : ReadLines(PeerPath("manifest.txt"))) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    SCOPED_TRACE(name);
    ExpectSameAsNetpbm(PeerPath(name + ".iff"), PeerPath(name + ".ppm"));
    ++files;
  }
  EXPECT_GE(files, 24);
}

TEST_F(LoadPeersTest, RealFilesThatNetpbmDecodes) {
  if (!HaveCorpus() || !FileExists(PeerPath("corpus.txt"))) GTEST_SKIP() << "no real files or no netpbm";
  int files = 0;
  for (const std::string& name : ReadLines(PeerPath("corpus.txt"))) {
    SCOPED_TRACE(name);
    std::string iff = CorpusPath(name);
    std::string ppm = name;
    for (char& c : ppm) c = c == '/' ? '-' : c;
    ppm = PeerPath("corpus/" + ppm + ".ppm");
    ExpectSameAsNetpbm(iff, ppm);
    ++files;
  }
  EXPECT_GE(files, 13);
}

// FFmpeg decodes every real file, FORM PBM, FORM ACBM and compression 2 included. Where its
// rule is not ours the file is left to netpbm above; the damaged files have a test of their own.
TEST_F(LoadPeersTest, RealFilesAsFfmpegDecodesThem) {
  std::string list = PeerPath("corpus-ffmpeg.txt");
  if (!HaveCorpus() || !FileExists(list)) GTEST_SKIP() << "no real files or no FFmpeg";
  const std::set<std::string> otherRule = {
      // FFmpeg fills the low bits of a HAM channel from its data bits; we keep the old ones.
      "zigimg/sample-24bit.iff", "zigimg/sample-ham.iff", "zigimg/sample-ham8.iff", "serenity/ham6.iff",
      // FFmpeg makes colours 32 to 63 of an extra half-brite page from 0 to 31 even when
      // the CMAP stores all 64; we show the stored ones.
      "zigimg/sample-ehb.iff",
      // Damaged: FFmpeg shows what it could read, we refuse.
      "serenity/incorrect-cmap-size.iff", "serenity/missing-body-chunk.iff"};
  int files = 0;
  for (const std::string& line : ReadLines(list)) {
    std::istringstream fields(line);
    std::string name;
    uint32_t width = 0, height = 0;
    fields >> name >> width >> height;
    if (otherRule.count(name)) continue;
    SCOPED_TRACE(name);
    std::string rgb = name;
    for (char& c : rgb) c = c == '/' ? '-' : c;
    Bytes expected = ReadFile(PeerPath("corpus/" + rgb + ".rgb"));
    LoadedPage page = LoadPage(CorpusPath(name));
    ASSERT_EQ(page.result, ResultSuccess);
    ASSERT_EQ(page.width, width);
    ASSERT_EQ(page.height, height);
    EXPECT_EQ(FirstDifference(expected, PageRgb(page), width), "");
    EXPECT_KERNEL_CLEAN();
    ++files;
  }
  EXPECT_GE(files, 12);
}

TEST_F(LoadPeersTest, DamagedRealFiles) {
  if (!HaveCorpus()) GTEST_SKIP() << "no real files";
  struct Case {
    const char* name;
    int32_t result;
  } cases[] = {
      {"serenity/incorrect-cmap-size.iff", ResultBadFile},
      {"serenity/incorrect-uncompressed-size.iff", ResultBadFile},
      {"serenity/missing-body-chunk.iff", ResultBadFile},
      {"serenity/truncated-bmhd-chunk.iff", ResultBadFile},
  };
  for (const Case& c : cases) {
    LoadedPage page = LoadPage(CorpusPath(c.name));
    EXPECT_EQ(page.result, c.result) << c.name;
    EXPECT_KERNEL_CLEAN() << c.name;
  }
}

}  // namespace
