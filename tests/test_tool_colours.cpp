// ilbm save reduces the colours of an image that has more than --colors N, or than a --depth
// of 1 to 8 bits holds: the page saved is a palette page of at most that many colours, close
// to the image; a build without the colour reducer (the Windows one) refuses instead.
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/imageio/image_io.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_host.h"
#include "tests/support/tool_images.h"

using namespace testhost;

namespace {

// A smooth photo-like image: gradients in every channel with a soft ripple, thousands of colours.
Image Gradient(uint32_t width, uint32_t height) {
  Image image;
  image.width = width;
  image.height = height;
  image.kind = ImageKind::Rgb;
  image.pixels.resize(size_t(width) * height * 3);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &image.pixels[(size_t(y) * width + x) * 3];
      p[0] = static_cast<uint8_t>(x * 255 / (width - 1));
      p[1] = static_cast<uint8_t>(y * 255 / (height - 1));
      p[2] = static_cast<uint8_t>(128 + ((x + 2 * y) % 64) - 32);
    }
  return image;
}

#if ILBM_WITH_QUANTISER
uint32_t Colours(const Image& image) {
  const Bytes rgb = ColoursOf(image);
  std::vector<bool> seen(size_t(1) << 24);
  uint32_t count = 0;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
    const uint32_t key = uint32_t(rgb[i]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i + 2];
    if (!seen[key]) ++count;
    seen[key] = true;
  }
  return count;
}

double MeanAbsoluteError(const Image& a, const Image& b) {
  const Bytes x = ColoursOf(a), y = ColoursOf(b);
  if (x.size() != y.size() || x.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < x.size(); ++i) sum += std::abs(int(x[i]) - int(y[i]));
  return sum / double(x.size());
}

// The same over the means of 4 x 4 blocks: what dithering keeps of the tones, as seen from afar.
double BlockMeanError(const Image& a, const Image& b) {
  const Bytes x = ColoursOf(a), y = ColoursOf(b);
  if (x.size() != y.size() || x.empty() || a.width != b.width || a.height != b.height) return 1e9;
  double sum = 0;
  size_t blocks = 0;
  for (uint32_t by = 0; by + 4 <= a.height; by += 4)
    for (uint32_t bx = 0; bx + 4 <= a.width; bx += 4)
      for (int channel = 0; channel < 3; ++channel) {
        int difference = 0;
        for (uint32_t y0 = by; y0 < by + 4; ++y0)
          for (uint32_t x0 = bx; x0 < bx + 4; ++x0) {
            const size_t i = (size_t(y0) * a.width + x0) * 3 + channel;
            difference += int(x[i]) - int(y[i]);
          }
        sum += std::abs(difference) / 16.0;
        ++blocks;
      }
  return blocks ? sum / double(blocks) : 1e9;
}

struct Reduction {
  const char* name;
  std::vector<std::string> options;
  uint32_t maxColours;
  int planes;  // 0: the smallest that holds the colours the page uses
  double maxError;       // mean absolute error a sample, 0 to 255
  double maxBlockError;  // the same over the means of 4 x 4 blocks
};

// The planes of the page's BMHD (the first in the file).
int PlanesOf(const std::string& path) {
  const Bytes file = ReadFile(path);
  for (size_t i = 0; i + 17 < file.size(); ++i)
    if (file[i] == 'B' && file[i + 1] == 'M' && file[i + 2] == 'H' && file[i + 3] == 'D') return file[i + 16];
  return -1;
}

TEST(ToolColours, ReducedPagesKeepTheLimitAndStayCloseToTheImage) {
  const Image original = Gradient(160, 120);
  ASSERT_GT(Colours(original), 256u);
  const std::string in = SaveImage("colours-gradient.ppm", original);
  // Dithered median cut (bounds some 15% above what it does here): pixel by pixel the
  // dithering costs accuracy, which the means of 4 x 4 blocks win back at 256 colours; at 16
  // and fewer the library's median cut leaves the tones some way off (a sample 17 off at 16
  // colours, where netpbm's pnmquant -fs is 10 off).
  const Reduction cases[] = {
      {"colors 16", {"--colors", "16"}, 16, 4, 24.0, 20.0},
      {"colors 256", {"--colors", "256"}, 256, 8, 10.0, 3.0},
      {"colors 5", {"--colors", "5"}, 5, 0, 36.0, 32.0},
      {"depth 4", {"--depth", "4"}, 16, 4, 24.0, 20.0},
      {"depth 8", {"--depth", "8"}, 256, 8, 10.0, 3.0},
      {"colors 16 at depth 8", {"--colors", "16", "--depth", "8"}, 16, 8, 24.0, 20.0},
      {"colors 2", {"--colors", "2"}, 2, 1, 48.0, 45.0},
  };
  for (const Reduction& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = TempPath("colours-out.iff"), back = TempPath("colours-back.ppm");
    std::vector<std::string> save = {"save", in, out};
    save.insert(save.end(), c.options.begin(), c.options.end());
    const ToolRun saved = RunTool(save);
    ASSERT_EQ(saved.status, 0) << saved.output;
    EXPECT_NE(saved.output.find("colours reduced from " + std::to_string(Colours(original)) + " to "), std::string::npos)
        << saved.output;
    Image result;
    ASSERT_TRUE(ToolLoads(out, back, &result));
    ASSERT_EQ(result.width, original.width);
    ASSERT_EQ(result.height, original.height);
    EXPECT_LE(Colours(result), c.maxColours);
    int smallest = 1;
    while ((1u << smallest) < Colours(result)) ++smallest;
    EXPECT_EQ(PlanesOf(out), c.planes ? c.planes : smallest);
    EXPECT_GE(Colours(result), c.maxColours / 2) << "the palette should use most of what it may";
    EXPECT_LT(MeanAbsoluteError(result, original), c.maxError);
    EXPECT_LT(BlockMeanError(result, original), c.maxBlockError);
  }
}

TEST(ToolColours, NoiseAndIlbmPagesAreReducedToo) {
  // True-colour noise at --depth 4, and a 24-bit ILBM page copied with --colors 16.
  const std::string noise = SaveImage("colours-noise.ppm", MakeRgb(64, 48, 7));
  const std::string deep = TempPath("colours-deep.iff"), out = TempPath("colours-out2.iff");
  ASSERT_EQ(RunTool({"save", noise, deep, "--24"}).status, 0);
  for (const std::vector<std::string>& save : {std::vector<std::string>{"save", noise, out, "--depth", "4"},
                                               std::vector<std::string>{"save", deep, out, "--colors", "16"}}) {
    SCOPED_TRACE(save[1]);
    const ToolRun saved = RunTool(save);
    ASSERT_EQ(saved.status, 0) << saved.output;
    EXPECT_NE(saved.output.find("colours reduced from"), std::string::npos) << saved.output;
    EXPECT_EQ(PlanesOf(out), 4);
    const std::string back = TempPath("colours-back2.ppm");
    Image result;
    ASSERT_TRUE(ToolLoads(out, back, &result));
    EXPECT_LE(Colours(result), 16u);
  }
}

TEST(ToolColours, FewColoursAreKeptExactly) {
  // An image within the limit is not touched: its colours come back as they were.
  const Image original = MakeIndexed(40, 30, 4, 12, 3);
  const std::string in = SaveImage("colours-few.ppm", original), out = TempPath("colours-few.iff");
  const ToolRun saved = RunTool({"save", in, out, "--colors", "16"});
  ASSERT_EQ(saved.status, 0) << saved.output;
  EXPECT_EQ(saved.output.find("reduced"), std::string::npos) << saved.output;
  const std::string back = TempPath("colours-few-back.ppm");
  Image result;
  ASSERT_TRUE(ToolLoads(out, back, &result));
  EXPECT_EQ(ColoursOf(result), ColoursOf(original));
}

#else

TEST(ToolColours, BuildsWithoutTheReducerRefuseIt) {
  const std::string in = SaveImage("colours-gradient.ppm", Gradient(64, 48)), out = TempPath("colours-out.iff");
  for (const std::vector<std::string>& save : {std::vector<std::string>{"save", in, out, "--colors", "16"},
                                               std::vector<std::string>{"save", in, out, "--depth", "4"}}) {
    SCOPED_TRACE(save[3]);
    const ToolRun saved = RunTool(save);
    EXPECT_EQ(saved.status, 1) << saved.output;
    EXPECT_NE(saved.output.find("colour reduction is not in this build"), std::string::npos) << saved.output;
    EXPECT_EQ(saved.output.find('\n'), saved.output.size() - 1) << "one line: " << saved.output;
  }
  // Without the need to reduce, --depth saves as before.
  const std::string few = SaveImage("colours-few.ppm", MakeIndexed(40, 30, 4, 12, 3));
  const ToolRun saved = RunTool({"save", few, out, "--depth", "4"});
  EXPECT_EQ(saved.status, 0) << saved.output;
}

#endif

TEST(ToolColours, ContradictoryLimitsAreUsageErrors) {
  const std::string in = SaveImage("colours-small.ppm", Gradient(32, 24)), out = TempPath("colours-bad.iff");
  for (const std::vector<std::string>& save :
       {std::vector<std::string>{"save", in, out, "--colors", "1"}, std::vector<std::string>{"save", in, out, "--colors", "257"},
        std::vector<std::string>{"save", in, out, "--colors", "16", "--24"},
        std::vector<std::string>{"save", in, out, "--colors", "32", "--depth", "4"}}) {
    SCOPED_TRACE(save[4]);
    EXPECT_EQ(RunTool(save).status, 2);
  }
}

}  // namespace
