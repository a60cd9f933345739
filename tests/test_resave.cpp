// Every readable page of the real files, loaded and saved again in each of the four formats,
// loads back to the same pixels and palette.
#include "tests/support/host_load.h"
#include "tests/support/host_save.h"

using namespace testhost;

namespace {

class ResaveTest : public ModuleTest {};

// The loaded page as a host would hand it back for saving: palette pages at their depth
// with their palette, 24-bit pages as blue, green, red rows (HAM rows come red first).
SaveImage AsSaveImage(const LoadedPage& page) {
  SaveImage image;
  image.width = page.width;
  image.height = page.height;
  image.bits = page.bitsPerPixel;
  image.rows = page.rows;
  if (image.bits == 24 && page.bitmap.ColorOrder != ColorOrderBgr) {
    for (Bytes& row : image.rows) {
      for (uint32_t x = 0; x < image.width; ++x) std::swap(row[3 * x], row[3 * x + 2]);
    }
  }
  int32_t entries = page.bitmap.AttachedPaletteCount;
  for (int32_t i = 0; i < entries && i < 256; ++i) {
    for (int c = 0; c < 3; ++c) image.palette[i][c] = page.bitmap.AttachedPalette[4 * i + c];
  }
  return image;
}

TEST_F(ResaveTest, RealFilesSurviveASaveInEveryFormat) {
  if (!HaveCorpus()) GTEST_SKIP() << "no real files";
  const char* names[] = {"zigimg/sample-24bit.iff", "zigimg/sample-ham.iff", "zigimg/sample-ham8.iff",
                         "zigimg/sample-ehb.iff", "zigimg/sample-ilbm-8bit-compressed.iff",
                         "zigimg/sample-ilbm-8bit-uncompressed.iff", "serenity/gradient.iff",
                         "serenity/gradient-uncompressed.iff", "serenity/brush-transparent-color.iff",
                         "serenity/ham6.iff", "serenity/serenity-24bit.iff", "serenity/small-24bit.iff",
                         "serenity/test-stencil.iff"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    LoadedPage original = LoadPage(CorpusPath(name));
    ASSERT_EQ(original.result, ResultSuccess);
    Bytes pixels = PageRgb(original);
    for (int32_t format : {FormatIlbm, FormatIlbmRaw, FormatIlbmCat, FormatIlbmCatRaw}) {
      SCOPED_TRACE(format);
      std::string path = TempPath("resaved.iff");
      SaveHost host;
      SetUpSave(&host, AsSaveImage(original), path, format);
      ASSERT_EQ(Save(&host), ResultSuccess);
      LoadedPage again = LoadPage(path);
      ASSERT_EQ(again.result, ResultSuccess);
      EXPECT_EQ(FirstDifference(pixels, PageRgb(again), original.width), "");
      if (original.bitsPerPixel <= 8) {
        // The saved CMAP holds 2^bits entries; the original ones come first.
        ASSERT_EQ(again.bitmap.AttachedPaletteCount, 1 << original.bitsPerPixel);
        size_t kept = static_cast<size_t>(std::min(original.bitmap.AttachedPaletteCount, again.bitmap.AttachedPaletteCount));
        EXPECT_TRUE(std::equal(original.bitmap.AttachedPalette, original.bitmap.AttachedPalette + 4 * kept,
                               again.bitmap.AttachedPalette));
      } else {
        EXPECT_EQ(again.bitmap.AttachedPaletteCount, -1);
      }
    }
  }
}

}  // namespace
