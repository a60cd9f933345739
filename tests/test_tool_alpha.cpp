// ilbm load gives masked pages and pages with a transparent colour their alpha: PNG (a
// palette with tRNS where one colour is clear, RGBA for a mask) and PAM (RGB_ALPHA), the
// same alpha as FFmpeg's where FFmpeg decodes the page; and so the alpha element of a DEEP
// page and the genlock bits of RGB8 and RGBN pages (clear where set, as netpbm's mask has it).
#include <functional>

#include "Common/TOOLFUNC.h"
#include "platform/imageio/image_io.h"
#include "tests/support/colour_forms.h"
#include "tests/support/form_files.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_host.h"

using namespace testhost;

namespace {

#define NEED_TOOL() \
  if (!CanRunTool()) GTEST_SKIP() << "no shell to run the tool"

struct Pam {
  int depth = 0;
  std::string tupleType;
  Bytes samples;
};

// The header fields and samples of a PAM the tool wrote.
Pam ReadPam(const std::string& path) {
  const Bytes file = ReadFile(path);
  const std::string text(file.begin(), file.end());
  Pam pam;
  const size_t end = text.find("ENDHDR\n");
  if (end == std::string::npos) return pam;
  const size_t depth = text.find("DEPTH ");
  if (depth != std::string::npos) pam.depth = std::stoi(text.substr(depth + 6));
  const size_t type = text.find("TUPLTYPE ");
  if (type != std::string::npos) pam.tupleType = text.substr(type + 9, text.find('\n', type) - type - 9);
  pam.samples.assign(file.begin() + static_cast<long>(end + 7), file.end());
  return pam;
}

// Colours as the tool writes them without alpha (PPM), with the expected opacity added.
Bytes WithAlpha(const std::string& ppmPath, const Bytes& alpha) {
  const Bytes file = ReadFile(ppmPath);
  const Bytes rgb(file.end() - static_cast<long>(alpha.size() * 3), file.end());
  Bytes out;
  for (size_t i = 0; i < alpha.size(); ++i) out.insert(out.end(), {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], alpha[i]});
  return out;
}

using PixelFunction = std::function<uint32_t(int x, int y)>;
using MaskFunction = std::function<bool(int x, int y)>;

// An interleaved body: each row its plane rows, low plane first, then the mask row when
// there is a mask; ByteRun1-packed plane row by plane row when `packed`.
Bytes InterleavedBody(int width, int height, int planes, const PixelFunction& value, const MaskFunction* mask,
                      bool packed) {
  const size_t planeRow = ((width + 15u) / 8u) & ~1u;
  Bytes body;
  for (int y = 0; y < height; ++y) {
    for (int p = 0; p < planes + (mask ? 1 : 0); ++p) {
      Bytes row(planeRow, 0);
      for (int x = 0; x < width; ++x) {
        const bool bit = p < planes ? (value(x, y) >> p & 1u) != 0 : (*mask)(x, y);
        if (bit) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
      if (!packed) {
        body.insert(body.end(), row.begin(), row.end());
        continue;
      }
      Bytes out(2 * row.size() + 5);
      out.resize(static_cast<size_t>(PackByteRun1(row.data(), static_cast<int32_t>(row.size()), out.data())));
      body.insert(body.end(), out.begin(), out.end());
    }
  }
  return body;
}

// A BMHD with every field given (aspect 10:11, page size = image size).
Bytes FullBmhd(uint16_t width, uint16_t height, uint8_t planes, uint8_t masking, uint8_t compression,
               uint16_t transparent) {
  return iff::Chunk("BMHD", iff::Cat({iff::Be16(width), iff::Be16(height), iff::Be16(0), iff::Be16(0),
                                      Bytes{planes, masking, compression, 0}, iff::Be16(transparent),
                                      Bytes{10, 11}, iff::Be16(width), iff::Be16(height)}));
}

struct AlphaCase {
  const char* name;
  uint16_t width, height;
  uint8_t planes, masking, compression;
  uint16_t transparent;
  int cmapEntries;
  uint32_t camg;       // 0: no CAMG
  bool ffmpegDecodes;  // FFmpeg refuses a 24-plane page with a mask plane
};

uint32_t Value(const AlphaCase& c, int x, int y) {
  if (c.planes == 24) return static_cast<uint32_t>(x * 0x2D1F0B + y * 0x0F3A29) & 0xFFFFFF;
  return static_cast<uint32_t>(x * 3 + y * 5) % (1u << c.planes);
}

bool MaskBit(int x, int y) { return (x * 7 + y * 3) % 5 != 0; }

Bytes PageFile(const AlphaCase& c) {
  Bytes chunks = FullBmhd(c.width, c.height, c.planes, c.masking, c.compression, c.transparent);
  if (c.cmapEntries) chunks = iff::Cat({chunks, iff::Cmap(c.cmapEntries)});
  if (c.camg) chunks = iff::Cat({chunks, iff::Camg(c.camg)});
  const MaskFunction mask = MaskBit;
  const Bytes body = InterleavedBody(c.width, c.height, c.planes, [&c](int x, int y) { return Value(c, x, y); },
                                     c.masking == 1 ? &mask : nullptr, c.compression != 0);
  return iff::Group("FORM", "ILBM", iff::Cat({chunks, iff::Chunk("BODY", body)}));
}

Bytes ExpectedAlpha(const AlphaCase& c) {
  Bytes alpha;
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) {
      const bool clear = c.masking == 1 ? !MaskBit(x, y) : c.masking == 2 && Value(c, x, y) == c.transparent;
      alpha.push_back(clear ? 0 : 255);
    }
  return alpha;
}

TEST(ToolAlpha, BuiltPagesGetTheirMaskOrTransparentColourAsFfmpegDoes) {
  NEED_TOOL();
  const AlphaCase cases[] = {
      {"mask-3-planes", 20, 3, 3, 1, 0, 0, 8, 0, true},
      {"mask-3-planes-packed", 37, 4, 3, 1, 1, 0, 8, 0, true},
      {"mask-8-planes-packed", 21, 3, 8, 1, 1, 0, 256, 0, true},
      {"mask-24-planes", 9, 2, 24, 1, 0, 0, 0, 0, false},
      {"mask-compression-7", 18, 3, 2, 1, 7, 0, 4, 0, false},
      {"clear-5-of-4-planes", 19, 3, 4, 2, 1, 5, 16, 0, true},
      {"clear-0-of-1-plane", 17, 2, 1, 2, 0, 0, 2, 0, true},
      // Extra half-brite: the clear colour is one of the made half-bright entries.
      {"clear-40-of-ehb", 23, 4, 6, 2, 1, 40, 32, 0x80, true},
  };
  for (const AlphaCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string iffPath = TempPath(std::string(c.name) + ".iff");
    WriteFile(iffPath, PageFile(c));
    const std::string png = TempPath(std::string(c.name) + ".png"), pam = TempPath(std::string(c.name) + ".pam"),
                      ppm = TempPath(std::string(c.name) + ".ppm");
    for (const std::string& out : {png, pam}) {
      if (out == png && !HavePng()) continue;
      ToolRun run = RunTool({"load", iffPath, out});
      ASSERT_EQ(run.status, 0) << run.output;
      EXPECT_EQ(run.output, "");
    }
    ASSERT_EQ(RunTool({"load", "-q", iffPath, ppm}).status, 0);
    const Bytes expected = WithAlpha(ppm, ExpectedAlpha(c));

    const Pam written = ReadPam(pam);
    EXPECT_EQ(written.depth, 4);
    EXPECT_EQ(written.tupleType, "RGB_ALPHA");
    EXPECT_EQ(written.samples, expected);
    if (!HaveFfmpeg()) continue;
    if (HavePng()) {
      EXPECT_EQ(FfmpegFrames(png, "rgba"), expected);
    }
    if (c.ffmpegDecodes) {
      EXPECT_EQ(FfmpegFrames(iffPath, "rgba"), expected);
    }
  }
}

// Bit (x, y) of plane p (the plane `planes` is the mask) as a 16-pixel word of column x / 16.
uint16_t PlaneWord(const AlphaCase& c, int plane, int column, int y) {
  uint16_t word = 0;
  for (int i = 0; i < 16; ++i) {
    const int x = 16 * column + i;
    const bool bit = x < c.width && (plane < c.planes ? (Value(c, x, y) >> plane & 1u) != 0 : MaskBit(x, y));
    if (bit) word |= static_cast<uint16_t>(0x8000 >> i);
  }
  return word;
}

// The same page as FORM ACBM (every plane whole, the mask plane last in ABIT) and as FORM
// ILBM with compression 2 (a VDAT chunk per plane, the mask's last).
Bytes OtherLayout(const AlphaCase& c, bool acbm) {
  const int columns = (c.width + 15) / 16;
  const Bytes headers = iff::Cat({FullBmhd(c.width, c.height, c.planes, c.masking, acbm ? 0 : 2, 0), iff::Cmap(c.cmapEntries)});
  Bytes body;
  for (int p = 0; p <= c.planes; ++p) {
    if (acbm) {
      for (int y = 0; y < c.height; ++y)
        for (int col = 0; col < columns; ++col) {
          const uint16_t w = PlaneWord(c, p, col, y);
          body.insert(body.end(), {static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w)});
        }
      continue;
    }
    std::vector<uint16_t> words;
    for (int col = 0; col < columns; ++col)
      for (int y = 0; y < c.height; ++y) words.push_back(PlaneWord(c, p, col, y));
    const Bytes chunk = iff::Chunk("VDAT", forms::VdatChunkData(words));
    body.insert(body.end(), chunk.begin(), chunk.end());
  }
  return iff::Group("FORM", acbm ? "ACBM" : "ILBM", iff::Cat({headers, iff::Chunk(acbm ? "ABIT" : "BODY", body)}));
}

TEST(ToolAlpha, MaskPlanesOfAcbmAndVerticalWordPages) {
  NEED_TOOL();
  const AlphaCase page{"other-layouts", 37, 5, 3, 1, 0, 0, 8, 0, true};
  for (bool acbm : {true, false}) {
    SCOPED_TRACE(acbm ? "ACBM" : "VDAT");
    const std::string iffPath = TempPath(acbm ? "mask.acbm" : "mask-vdat.iff");
    const std::string pam = TempPath(acbm ? "acbm.pam" : "vdat.pam"), ppm = TempPath(acbm ? "acbm.ppm" : "vdat.ppm");
    WriteFile(iffPath, OtherLayout(page, acbm));
    ASSERT_EQ(RunTool({"load", iffPath, pam}).status, 0);
    ASSERT_EQ(RunTool({"load", "-q", iffPath, ppm}).status, 0);
    // The colours are those of the interleaved page.
    const std::string ilbm = TempPath("interleaved.iff"), ilbmPpm = TempPath("interleaved.ppm");
    WriteFile(ilbm, PageFile(page));
    ASSERT_EQ(RunTool({"load", "-q", ilbm, ilbmPpm}).status, 0);
    EXPECT_EQ(ReadFile(ppm), ReadFile(ilbmPpm));
    const Bytes expected = WithAlpha(ppm, ExpectedAlpha(page));
    EXPECT_EQ(ReadPam(pam).samples, expected);
    if (HaveFfmpeg()) {
      EXPECT_EQ(FfmpegFrames(iffPath, "rgba"), expected);
    }
  }
}

TEST(ToolAlpha, ATransparentColourKeepsThePaletteAndAMaskMakesRgba) {
  NEED_TOOL();
  if (!HavePng() || !PngKeepsPalettes()) GTEST_SKIP() << "this build writes no palette PNG";
  const struct {
    AlphaCase page;
    uint8_t colourType;  // of the PNG: 3 palette, 6 RGBA
    bool trns;
  } cases[] = {
      {{"clear-palette", 19, 3, 4, 2, 0, 5, 16, 0, true}, 3, true},
      {{"mask-palette", 19, 3, 4, 1, 0, 0, 16, 0, true}, 6, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page.name);
    const std::string iffPath = TempPath(std::string(c.page.name) + ".iff"), png = TempPath(std::string(c.page.name) + ".png");
    WriteFile(iffPath, PageFile(c.page));
    ASSERT_EQ(RunTool({"load", iffPath, png}).status, 0);
    const Bytes file = ReadFile(png);
    ASSERT_GT(file.size(), 26u);
    EXPECT_EQ(file[25], c.colourType);
    const std::string text(file.begin(), file.end());
    EXPECT_EQ(text.find("tRNS") != std::string::npos, c.trns);
  }
}

TEST(ToolAlpha, PagesWithoutTransparencyStayOpaque) {
  NEED_TOOL();
  // A transparent colour names a palette index: a 24-plane page has none (FFmpeg agrees).
  const AlphaCase cases[] = {
      {"clear-3-of-24-planes", 9, 2, 24, 2, 0, 3, 0, 0, true},
      {"no-masking", 9, 2, 3, 0, 0, 0, 8, 0, true},
  };
  for (const AlphaCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string iffPath = TempPath(std::string(c.name) + ".iff"), pam = TempPath(std::string(c.name) + ".pam");
    WriteFile(iffPath, PageFile(c));
    ToolRun run = RunTool({"load", iffPath, pam});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ReadPam(pam).tupleType, "RGB");
    if (HaveFfmpeg()) {
      const Bytes rgba = FfmpegFrames(iffPath, "rgba");
      for (size_t i = 3; i < rgba.size(); i += 4) {
        ASSERT_EQ(rgba[i], 255) << i;
      }
    }
  }
}

TEST(ToolAlpha, TheMaskOfTheChosenPageOfAMultiPageFile) {
  NEED_TOOL();
  const AlphaCase masked{"cat-masked", 20, 3, 3, 1, 1, 0, 8, 0, true};
  const AlphaCase plain{"cat-plain", 20, 3, 3, 0, 0, 0, 8, 0, true};
  // A FORM PBM member is no page of a CAT: the masked page is page 2.
  const Bytes pbm = iff::Group("FORM", "PBM ", iff::Cat({iff::Bmhd(2, 1, 8), iff::Chunk("BODY", Bytes(2, 0))}));
  const std::string path =
      Save("cat-masked.iff", iff::Group("CAT ", "ILBM", iff::Cat({PageFile(plain), pbm, PageFile(masked)})));
  const std::string pam1 = TempPath("cat-1.pam"), pam2 = TempPath("cat-2.pam"), ppm = TempPath("cat-2.ppm");
  ASSERT_EQ(RunTool({"load", path, pam1, "--page", "1"}).status, 0);
  ASSERT_EQ(RunTool({"load", path, pam2, "--page", "2"}).status, 0);
  EXPECT_EQ(ReadPam(pam1).tupleType, "RGB");
  ToolRun noted = RunTool({"load", path, ppm, "--page", "-1"});
  ASSERT_EQ(noted.status, 0);
  EXPECT_EQ(ReadPam(pam2).samples, WithAlpha(ppm, ExpectedAlpha(masked)));
  // PPM has no alpha: one note, which --quiet silences.
  EXPECT_EQ(noted.output, "ilbm: " + ppm + ": PPM, PGM and PBM have no alpha: the page's transparency is left out (PNG and PAM keep it)\n");
  EXPECT_EQ(RunTool({"load", "--quiet", path, ppm, "--page", "2"}).output, "");
}

TEST(ToolAlpha, CorpusStencilAndBrushGiveFfmpegsAlpha) {
  NEED_TOOL();
  if (!HaveCorpus()) GTEST_SKIP() << "no corpus";
  if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  for (const char* name : {"serenity/test-stencil.iff", "serenity/brush-transparent-color.iff"}) {
    SCOPED_TRACE(name);
    const std::string source = CorpusPath(name);
    const Bytes oracle = FfmpegFrames(source, "rgba");
    ASSERT_FALSE(oracle.empty());
    bool someClear = false;
    for (size_t i = 3; i < oracle.size(); i += 4) someClear |= oracle[i] == 0;
    EXPECT_TRUE(someClear) << "FFmpeg gives no alpha";
    for (const std::string ext : {"png", "pam"}) {
      if (ext == "png" && !HavePng()) continue;
      const std::string out = TempPath("corpus-alpha." + ext);
      ToolRun run = RunTool({"load", source, out});
      ASSERT_EQ(run.status, 0) << run.output;
      EXPECT_EQ(FfmpegFrames(out, "rgba"), oracle) << ext;
    }
  }
}

// DEEP pages with an alpha element, in each compression: the writer's alpha in PAM and PNG,
// and FFmpeg's where it reads the page. Of an unpacked page of red, green, blue, alpha
// FFmpeg keeps only the alpha's top 4 bits (and repeats them below): there those are compared.
TEST(ToolAlpha, DeepAlphaElements) {
  NEED_TOOL();
  const struct {
    const char* elements;
    uint16_t alphaType;
  } layouts[] = {{"RGBA", 4}, {"ARGB", 17}, {"BGRA", 4}, {"RxGAB", 4}};
  for (const auto& layout : layouts) {
    for (uint16_t compression : {0, 1, 5}) {
      for (uint16_t width : {1, 17, 321}) {
        const std::string name = std::string("deep-") + layout.elements + "-" + std::to_string(compression) + "-" +
                                 std::to_string(width);
        SCOPED_TRACE(name);
        const colourforms::DeepFile page =
            colourforms::DeepPage(colourforms::Picture{width, 3, compression == 1}, layout.elements, compression, layout.alphaType);
        const std::string path = TempPath(name + ".deep"), pam = TempPath(name + ".pam"), png = TempPath(name + ".png");
        WriteFile(path, page.file);
        ToolRun run = RunTool({"load", path, pam});
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output, "");
        const Pam written = ReadPam(pam);
        EXPECT_EQ(written.tupleType, "RGB_ALPHA");
        EXPECT_EQ(written.samples, page.rgba);
        if (!HaveFfmpeg()) continue;
        if (HavePng()) {
          ASSERT_EQ(RunTool({"load", path, png}).status, 0);
          EXPECT_EQ(FfmpegFrames(png, "rgba"), page.rgba);
        }
        if (std::string(layout.elements) == "RxGAB") continue;  // FFmpeg knows four orders of four elements
        Bytes oracle = FfmpegFrames(path, "rgba"), ours = page.rgba;
        ASSERT_EQ(oracle.size(), ours.size());
        if (compression == 0 && std::string(layout.elements) == "RGBA") {
          for (size_t i = 3; i < ours.size(); i += 4) ours[i] = static_cast<uint8_t>((ours[i] & 0xF0) | ours[i] >> 4);
        }
        EXPECT_EQ(oracle, ours) << "FFmpeg";
      }
    }
  }
  // Painted on a background, a pixel of alpha a is a × colour + (255 − a) × background, / 255.
  const colourforms::DeepFile blended = colourforms::DeepPage(colourforms::Picture{13, 2, false}, "RGBA", 0);
  const std::string blendPath = TempPath("deep-blend.deep"), blendPpm = TempPath("deep-blend.ppm");
  WriteFile(blendPath, blended.file);
  ASSERT_EQ(RunTool({"load", blendPath, blendPpm, "--background", "#40C0FF"}).status, 0);
  Bytes painted;
  const uint8_t back[3] = {0x40, 0xC0, 0xFF};
  for (size_t i = 0; i < blended.rgba.size(); i += 4) {
    const uint32_t a = blended.rgba[i + 3];
    for (int c = 0; c < 3; ++c) painted.push_back(static_cast<uint8_t>((blended.rgba[i + c] * a + back[c] * (255 - a) + 127) / 255));
  }
  const Bytes ppmFile = ReadFile(blendPpm);
  ASSERT_GE(ppmFile.size(), painted.size());
  EXPECT_EQ(Bytes(ppmFile.end() - static_cast<long>(painted.size()), ppmFile.end()), painted);
  // Without an alpha element the page stays opaque.
  const std::string path = TempPath("deep-rgb.deep"), pam = TempPath("deep-rgb.pam");
  WriteFile(path, colourforms::DeepPage(colourforms::Picture{9, 2, false}, "RGB", 1).file);
  ASSERT_EQ(RunTool({"load", path, pam}).status, 0);
  EXPECT_EQ(ReadPam(pam).tupleType, "RGB");
}

#if !defined(_WIN32)
// netpbm's mask of an RGB8 or RGBN page: 1 (black) opaque, 0 where the genlock bit is set.
Bytes NetpbmGenlockAlpha(const std::string& path, size_t pixels) {
  const std::string mask = path + ".mask.pbm";
  if (RunShell("ilbmtoppm -maskfile " + ShellQuoted(mask) + " " + ShellQuoted(path) + " >/dev/null 2>&1").status != 0)
    return {};
  const std::string plain = RunShell("pamtopnm -plain " + ShellQuoted(mask) + " 2>/dev/null").output;
  Bytes alpha;
  size_t at = 0;
  for (int field = 0; field < 3; ++field) {  // P1, width, height
    at = plain.find_first_not_of(" \n", at);
    at = plain.find_first_of(" \n", at);
  }
  for (; at < plain.size() && alpha.size() < pixels; ++at) {
    if (plain[at] == '0' || plain[at] == '1') alpha.push_back(plain[at] == '1' ? 255 : 0);
  }
  return alpha;
}
#endif

TEST(ToolAlpha, GenlockBitsOfRgb8AndRgbn) {
  NEED_TOOL();
  for (bool rgbn : {false, true}) {
    for (uint16_t width : {1, 17, 321}) {
      const std::string name = std::string(rgbn ? "genlock-rgbn-" : "genlock-rgb8-") + std::to_string(width);
      SCOPED_TRACE(name);
      const colourforms::Picture picture{width, 5, true};
      const std::string path = TempPath(name + ".iff"), pam = TempPath(name + ".pam"), ppm = TempPath(name + ".ppm");
      WriteFile(path, rgbn ? colourforms::RgbnPage(picture) : colourforms::Rgb8Page(picture));
      ASSERT_EQ(RunTool({"load", path, pam}).status, 0);
      ASSERT_EQ(RunTool({"load", "-q", path, ppm}).status, 0);
      Bytes alpha;
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < width; ++x) alpha.push_back((x + 2 * y) % 7 == 0 ? 0 : 255);
      const Pam written = ReadPam(pam);
      EXPECT_EQ(written.tupleType, "RGB_ALPHA");
      EXPECT_EQ(written.samples, WithAlpha(ppm, alpha));
#if !defined(_WIN32)
      if (RunShell("command -v ilbmtoppm >/dev/null 2>&1").status == 0) {
        EXPECT_EQ(NetpbmGenlockAlpha(path, alpha.size()), alpha) << "netpbm";
      }
#endif
      // Without a genlock bit set the page is opaque.
      const std::string plain = TempPath(name + "-plain.iff"), plainPam = TempPath(name + "-plain.pam");
      WriteFile(plain, rgbn ? colourforms::RgbnPage(picture, false) : colourforms::Rgb8Page(picture, false));
      ASSERT_EQ(RunTool({"load", plain, plainPam}).status, 0);
      EXPECT_EQ(ReadPam(plainPam).tupleType, "RGB");
    }
  }
}

}  // namespace
