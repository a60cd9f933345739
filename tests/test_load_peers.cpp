// Pages written by other programs load pixel for pixel as netpbm's ilbmtoppm decodes them:
// files ppmtoilbm wrote, and real files from paint programs. Damaged files give a result
// code and leave nothing behind.
#include <sstream>

#include "support/host_load.h"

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
    if (name.find("pbm") != std::string::npos) {
      // FORM PBM holds chunky pixels, not interleaved planes: not ours to read.
      EXPECT_EQ(LoadPage(iff).result, ResultBadFile);
      continue;
    }
    // The extra-halfbrite page stores all 64 colours in its CMAP, so reading it as a plain
    // 6-plane page shows what netpbm shows.
    ExpectSameAsNetpbm(iff, ppm);
    ++files;
  }
  EXPECT_GE(files, 12);
}

TEST_F(LoadPeersTest, DamagedAndForeignRealFiles) {
  if (!HaveCorpus()) GTEST_SKIP() << "no real files";
  struct Case {
    const char* name;
    int32_t result;
  } cases[] = {
      {"serenity/incorrect-cmap-size.iff", ResultBadFile},
      {"serenity/incorrect-uncompressed-size.iff", ResultBadFile},
      {"serenity/missing-body-chunk.iff", ResultBadFile},
      {"serenity/truncated-bmhd-chunk.iff", ResultBadFile},
      {"serenity/serenity.lbm", ResultBadFile},
      {"zigimg/sample-8bit.acbm", ResultBadFile},
  };
  for (const Case& c : cases) {
    LoadedPage page = LoadPage(CorpusPath(c.name));
    EXPECT_EQ(page.result, c.result) << c.name;
    EXPECT_KERNEL_CLEAN() << c.name;
  }
}

}  // namespace
