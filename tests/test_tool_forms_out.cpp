// The forms ilbm load writes a page in: PNM by the pixels, colour made grey for PGM and
// PBM, transparency dropped or painted over for the ppm tools, PNG pHYs from the page's DPI
// or aspect; and ilbm save refusing an output named as another image format.
#include <string>
#include <vector>

#include "platform/imageio/image_io.h"
#include "tests/support/iff_builder.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_host.h"

using namespace testhost;

namespace {

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would
// leave only the helper, and the test body would run on. It goes first in a test, before any file
// is built. The caller supplies the closing semicolon.
#define NEED_TOOL() \
  if (!CanRunTool()) GTEST_SKIP() << "no shell to run the tool"

// Relies on the shell's exit status: the `&&` yields 0 only when both programs are found, since
// the test that asks needs ppmtoppm to take the stream and pamfile to describe it.
bool HaveNetpbm() { return RunShell("command -v ppmtoppm >/dev/null 2>&1 && command -v pamfile >/dev/null 2>&1").status == 0; }

struct Rgb3 {
  uint8_t r, g, b;
};

// An uncompressed page, `width` x 1 (or more rows repeating the first), of `planes` planes:
// pixel values from `values` (palette indices, or 0xRRGGBB for 24 planes), a CMAP of
// `colours`, an optional mask row (1: opaque) and optional extra chunks before the BODY.
Bytes PageOf(const std::vector<uint32_t>& values, int planes, const std::vector<Rgb3>& colours,
             const std::vector<bool>* mask = nullptr, const Bytes& extra = Bytes(), uint8_t xAspect = 1,
             uint8_t yAspect = 1) {
  // The width comes from the number of values and must fit 16 bits. The height written below is 1,
  // so the BODY holds a single row.
  const uint16_t width = static_cast<uint16_t>(values.size());
  // ILBM pads each plane's row to whole 16-bit words: 5 pixels take 2 bytes, 16 still take 2, and
  // 17 take 4.
  const size_t planeRow = ((width + 15u) / 8u) & ~1u;
  Bytes body;
  // The mask is one more plane after the colour planes of the same row. It is not counted in the
  // BMHD's planes; only the masking byte announces it.
  for (int p = 0; p < planes + (mask ? 1 : 0); ++p) {
    Bytes row(planeRow, 0);
    for (uint16_t x = 0; x < width; ++x) {
      uint32_t v = values[x];
      // 24 planes: red's 8, then green's, then blue's, each low bit first.
      if (planes == 24) v = (v >> 16 & 0xFF) | (v & 0xFF00) | (v & 0xFF) << 16;
      // Shifting binds tighter than `&`, so this takes bit p of the value. The pass with p equal
      // to `planes` reads the mask instead, which therefore needs an entry for each pixel.
      const bool bit = p < planes ? (v >> p & 1u) != 0 : (*mask)[x];
      // The leftmost pixel is the high bit of its byte: x = 0 sets 0x80 in byte 0, x = 9 sets 0x40
      // in byte 1.
      if (bit) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    body.insert(body.end(), row.begin(), row.end());
  }
  Bytes cmap;
  for (const Rgb3& c : colours) cmap.insert(cmap.end(), {c.r, c.g, c.b});
  const Bytes bmhd = iff::Chunk("BMHD", iff::Cat({iff::Be16(width), iff::Be16(1), iff::Be16(0), iff::Be16(0),
                                                  Bytes{uint8_t(planes), uint8_t(mask ? 1 : 0), 0, 0},
                                                  iff::Be16(0), Bytes{xAspect, yAspect}, iff::Be16(width),
                                                  iff::Be16(1)}));
  Bytes chunks = bmhd;
  // An empty palette leaves the CMAP out altogether, which is how the 24-plane pages are built.
  if (!colours.empty()) chunks = iff::Cat({chunks, iff::Chunk("CMAP", cmap)});
  return iff::Group("FORM", "ILBM", iff::Cat({chunks, extra, iff::Chunk("BODY", body)}));
}

std::string Written(const std::string& name, const Bytes& file) {
  const std::string path = TempPath(name);
  WriteFile(path, file);
  return path;
}

// The magic and the samples after a binary PNM header of a one-row image.
struct Pnm {
  // Stays empty when the file is shorter than two bytes, so a missing output shows up as a failed
  // comparison of the magic.
  std::string magic;
  // Laid out as the magic says: eight pixels to a byte for P4, one byte a pixel for P5, three for
  // P6.
  Bytes samples;
};

// Finds the samples by counting newlines, without parsing the header, so it holds only for headers
// with one item group a line and no comment lines.
Pnm ReadPnm(const Bytes& file) {
  Pnm pnm;
  if (file.size() < 2) return pnm;
  pnm.magic.assign(file.begin(), file.begin() + 2);
  // P4: magic, size; others: magic, size, maxval: each line ends in a newline.
  const int lines = pnm.magic == "P4" ? 2 : 3;
  size_t at = 0;
  // The increment of `at` also runs for the newline that ends the count, leaving `at` on the first
  // sample: "P5\n4 1\n255\n" gives 11. Stopping there keeps a sample of value 10 from being taken
  // for a line end. A header cut short leaves `at` at the end and the samples empty.
  for (int n = 0; n < lines && at < file.size(); ++at)
    if (file[at] == '\n') ++n;
  pnm.samples.assign(file.begin() + static_cast<long>(at), file.end());
  return pnm;
}

const std::vector<Rgb3> kGreys = {{0, 0, 0}, {85, 85, 85}, {170, 170, 170}, {255, 255, 255}};
// Only entry 1 has colour, so a page that avoids index 1 has a colour palette but nothing but grey
// pixels.
const std::vector<Rgb3> kColoursAndGreys = {{0, 0, 0}, {255, 0, 0}, {128, 128, 128}, {255, 255, 255}};

TEST(ToolFormsOut, PnmIsTheSmallestFormThatHoldsThePixels) {
  NEED_TOOL();
  struct Case {
    const char* name;
    std::vector<uint32_t> values;
    int planes;
    std::vector<Rgb3> colours;
    const char* magic;
  };
  // Each palette appears with different pixels, so the expected form follows from the entries used
  // and not from the palette: indices 0, 2, 3, 2 show 0, 128, 255, 128 and give P5, while index 1
  // brings in red and gives P6. In the last case 0x010000 is a single step of red away from black,
  // and that is enough to need P6.
  const Case cases[] = {
      {"grey-palette-black-and-white-used", {0, 3, 3, 0, 3}, 2, kGreys, "P4"},
      {"grey-palette-grey-used", {0, 1, 2, 3}, 2, kGreys, "P5"},
      {"colour-palette-greys-used", {0, 2, 3, 2}, 2, kColoursAndGreys, "P5"},
      {"colour-palette-black-and-white-used", {3, 0, 0, 3}, 2, kColoursAndGreys, "P4"},
      {"colour-palette-colour-used", {0, 1, 2}, 2, kColoursAndGreys, "P6"},
      {"true-colour-black-and-white", {0xFFFFFF, 0, 0xFFFFFF}, 24, {}, "P4"},
      {"true-colour-grey", {0x404040, 0, 0xFFFFFF}, 24, {}, "P5"},
      {"true-colour-colour", {0x404040, 0x010000}, 24, {}, "P6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = Written(std::string("forms-out-pnm-") + c.name + ".iff", PageOf(c.values, c.planes, c.colours));
    const std::string out = TempPath(std::string("forms-out-pnm-") + c.name + ".pnm");
    const ToolRun run = RunTool({"load", in, out});
    ASSERT_EQ(run.status, 0) << run.output;
    const Pnm pnm = ReadPnm(ReadFile(out));
    EXPECT_EQ(pnm.magic, c.magic);
    // The pixels come through: grey values for PGM, one bit a pixel (1 black) for PBM.
    for (size_t x = 0; x < c.values.size(); ++x) {
      const uint32_t v = c.values[x];
      // Red alone stands for the pixel: in the grey cases the three channels are equal, and in P6
      // it is the first sample of each triple.
      const uint8_t red = c.planes == 24 ? uint8_t(v >> 16) : c.colours[v].r;
      if (pnm.magic == "P5") {
        EXPECT_EQ(pnm.samples.at(x), red) << x;
      } else if (pnm.magic == "P4") {
        // The P4 cases hold only 0 and 255, so a red of 0 means black, which PBM stores as a set
        // bit.
        EXPECT_EQ((pnm.samples.at(x / 8) >> (7 - x % 8) & 1) != 0, red == 0) << x;
      } else {
        EXPECT_EQ(pnm.samples.at(3 * x), red) << x;
      }
    }
  }
}

TEST(ToolFormsOut, PgmAndPbmMakeColourGreyByRec601AndSaySoOnce) {
  NEED_TOOL();
  // Grey by 0.299 R + 0.587 G + 0.114 B, rounded: 76, 150, 29, 124, and 128 stays 128;
  // PBM black below 128.
  const std::vector<Rgb3> colours = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {200, 100, 50}, {128, 128, 128},
                                     {0, 0, 0},   {0, 0, 0},   {0, 0, 0}};
  const std::vector<uint32_t> values = {0, 1, 2, 3, 4, 0};
  // Worked for the fourth colour: 0.299 * 200 + 0.587 * 100 + 0.114 * 50 = 59.8 + 58.7 + 5.7 =
  // 124.2, so 124. The last value repeats index 0 and so its grey.
  const Bytes greys = {76, 150, 29, 124, 128, 76};
  // The same picture goes through a palette and through true colour. Three planes address eight
  // entries, which is why the palette is filled up with blacks.
  for (int planes : {3, 24}) {
    SCOPED_TRACE(planes);
    std::vector<uint32_t> pixels = values;
    if (planes == 24)
      for (uint32_t& p : pixels) p = uint32_t(colours[p].r) << 16 | uint32_t(colours[p].g) << 8 | colours[p].b;
    const std::string in = Written("forms-out-grey-" + std::to_string(planes) + ".iff",
                                   PageOf(pixels, planes, planes == 24 ? std::vector<Rgb3>() : colours));
    const std::string pgm = TempPath("forms-out-grey.pgm"), pbm = TempPath("forms-out-grey.pbm");
    ToolRun run = RunTool({"load", in, pgm});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ReadPnm(ReadFile(pgm)).samples, greys);
    // The second search starts one character past the first hit, so it fails if the message is
    // repeated.
    size_t said = run.output.find("written as grey");
    EXPECT_NE(said, std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("written as grey", said + 1), std::string::npos) << run.output;

    run = RunTool({"load", in, pbm});
    ASSERT_EQ(run.status, 0) << run.output;
    const Pnm bits = ReadPnm(ReadFile(pbm));
    ASSERT_EQ(bits.magic, "P4");
    // Black (1) for 76, 29, 124 and 76; white for 150 and 128: 1011 01, then padding.
    EXPECT_EQ(bits.samples.at(0), 0xB4) << run.output;
    EXPECT_NE(run.output.find("not black and white"), std::string::npos) << run.output;
  }
  // A grey page is written as it is, without a word.
  const std::string grey = Written("forms-out-grey-page.iff", PageOf({0, 1, 2, 3}, 2, kGreys));
  const ToolRun run = RunTool({"load", grey, TempPath("forms-out-grey-page.pgm")});
  ASSERT_EQ(run.status, 0) << run.output;
  // Looks for the bare word, so anything printed with "grey" in it fails here, the names of these
  // files included.
  EXPECT_EQ(run.output.find("grey"), std::string::npos) << run.output;
}

TEST(ToolFormsOut, BackgroundAndNoAlphaGiveStreamsThePpmToolsTake) {
  NEED_TOOL();
  if (!HaveNetpbm()) GTEST_SKIP() << "netpbm is not installed";
  // A masked palette page and a masked true-colour page; pixel 1 and 3 clear.
  const std::vector<bool> mask = {true, false, true, false};
  const std::vector<Rgb3> colours = {{10, 20, 30}, {200, 0, 0}, {0, 90, 0}, {1, 2, 3}};
  // The clear pixels 1 and 3 hold indices 2 and 0, two different colours, so a dropped mask can be
  // told from a painted background.
  const std::vector<uint32_t> indices = {1, 2, 3, 0};
  std::vector<uint32_t> rgb;
  for (uint32_t i : indices) rgb.push_back(uint32_t(colours[i].r) << 16 | uint32_t(colours[i].g) << 8 | colours[i].b);
  for (int planes : {2, 24}) {
    SCOPED_TRACE(planes);
    const std::string in = Written("forms-out-masked-" + std::to_string(planes) + ".iff",
                                   PageOf(planes == 24 ? rgb : indices, planes,
                                          planes == 24 ? std::vector<Rgb3>() : colours, &mask));
    // As it stands: four samples a pixel, which ppmtoppm refuses.
    EXPECT_NE(RunShell(ToolCommand({"load", in, "-"}) + " 2>/dev/null | ppmtoppm >/dev/null 2>&1").status, 0);

    struct Case {
      std::vector<std::string> options;
      // With --no-alpha this is right for pixel 1 only; pixel 3 then shows entry 0, which the
      // expected bytes below allow for.
      Rgb3 clear;  // what a clear pixel shows
    };
    const Case cases[] = {
        {{"--no-alpha"}, colours[2]},
        {{"--background", "#FFEE01"}, {255, 238, 1}},
        {{"--background", "ffee01"}, {255, 238, 1}},
        {{"--background", "White"}, {255, 255, 255}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.options.back());
      std::vector<std::string> args = {"load", in, "-"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      // A pipeline's status is that of its last command, so the check that follows is on ppmtoppm
      // accepting the stream, and the samples compared are those it passed on.
      const ToolRun ppm = RunShell(ToolCommand(args) + " | ppmtoppm");
      ASSERT_EQ(ppm.status, 0);
      const Pnm pnm = ReadPnm(Bytes(ppm.output.begin(), ppm.output.end()));
      ASSERT_EQ(pnm.magic, "P6");
      const Bytes expected = {colours[1].r, colours[1].g, colours[1].b, c.clear.r, c.clear.g, c.clear.b,
                              colours[3].r, colours[3].g, colours[3].b,
                              c.options[0] == "--no-alpha" ? colours[0].r : c.clear.r,
                              c.options[0] == "--no-alpha" ? colours[0].g : c.clear.g,
                              c.options[0] == "--no-alpha" ? colours[0].b : c.clear.b};
      EXPECT_EQ(pnm.samples, expected);
      // The P6 above was written by ppmtoppm, so the tool's own stream is described here: three
      // samples a pixel, with no alpha left.
      EXPECT_NE(RunShell(ToolCommand(args) + " | pamfile").output.find("by 3"), std::string::npos);
    }
    // PNG gets the painted pixels too, as colour without alpha.
    if (HavePng()) {
      const std::string png = TempPath("forms-out-masked.png");
      ASSERT_EQ(RunTool({"load", in, png, "--background", "black"}).status, 0);
      const ToolRun back = RunShell("pngtopam " + ShellQuoted(png) + " | pamfile");
      EXPECT_NE(back.output.find("PPM"), std::string::npos) << back.output;
    }
  }
  const std::string in = Written("forms-out-masked-bad.iff", PageOf(indices, 2, colours, &mask));
  // Five digits, a letter beyond F, an unknown name and seven digits: each must end as a usage
  // error, status 2.
  for (const char* bad : {"#12345", "12345G", "purpleish", "#1234567"}) {
    const ToolRun run = RunTool({"load", in, "-", "--background", bad});
    EXPECT_EQ(run.status, 2) << bad << ": " << run.output;
  }
  EXPECT_NE(RunTool({"load", in, "-", "--background", "white", "--no-alpha"}).status, 0);
}

// The pHYs chunk's pixels per unit across and down and its unit; false when there is none.
bool ReadPhys(const Bytes& png, uint32_t* x, uint32_t* y, int* unit) {
  // The PNG signature takes the first 8 bytes; chunks follow it.
  size_t at = 8;
  // A chunk has 12 bytes besides its data: length, type and CRC, four each.
  while (at + 12 <= png.size()) {
    const uint32_t size = uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 | png[at + 3];
    const std::string type(png.begin() + static_cast<long>(at + 4), png.begin() + static_cast<long>(at + 8));
    if (type == "IDAT") return false;  // pHYs comes before the image data
    // The nine data bytes start at at + 8, so they end at at + 17. A pHYs of another size is
    // stepped over like other chunks, and the outputs are left untouched.
    if (type == "pHYs" && size == 9 && at + 17 <= png.size()) {
      const uint8_t* d = &png[at + 8];
      *x = uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 | uint32_t(d[2]) << 8 | d[3];
      *y = uint32_t(d[4]) << 24 | uint32_t(d[5]) << 16 | uint32_t(d[6]) << 8 | d[7];
      *unit = d[8];
      return true;
    }
    at += 12 + size;
  }
  return false;
}

TEST(ToolFormsOut, PngPhysFromTheDpiOrTheAspect) {
  NEED_TOOL();
  if (!HavePng()) GTEST_SKIP() << "this build writes no PNG";
  // The trailing space belongs to the chunk's name, as IFF names have four characters.
  const auto dpi = [](uint16_t x, uint16_t y) { return iff::Chunk("DPI ", iff::Cat({iff::Be16(x), iff::Be16(y)})); };
  struct Case {
    const char* name;
    Bytes extra;
    uint8_t xAspect, yAspect;
    bool phys;
    uint32_t x, y;
    int unit;
  };
  // The first case has an aspect as well, and the DPI wins: per metre (unit 1), 5905.5 rounding up
  // to 5906. With the aspect alone the numbers swap, since pixels 10 wide and 11 high fit 11
  // across in the length that holds 10 down; unit 0 gives just that ratio. Neither 1:1 nor 0:0
  // writes a chunk.
  const Case cases[] = {
      // 300 / 0.0254 = 11811.02; 150 / 0.0254 = 5905.5.
      {"dpi", dpi(300, 150), 10, 11, true, 11811, 5906, 1},
      {"aspect-only", Bytes(), 10, 11, true, 11, 10, 0},
      {"square", Bytes(), 1, 1, false, 0, 0, 0},
      {"no-aspect", Bytes(), 0, 0, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    for (int planes : {2, 24}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(planes));
      const std::string in = Written(std::string("forms-out-phys-") + c.name + ".iff",
                                     PageOf({0, 1, 2}, planes, planes == 24 ? std::vector<Rgb3>() : kGreys, nullptr,
                                            c.extra, c.xAspect, c.yAspect));
      const std::string out = TempPath(std::string("forms-out-phys-") + c.name + ".png");
      const ToolRun run = RunTool({"load", in, out});
      ASSERT_EQ(run.status, 0) << run.output;
      uint32_t x = 0, y = 0;
      // Not a value the cases expect, so a unit that was never read cannot pass for the 0 of an
      // aspect.
      int unit = -1;
      EXPECT_EQ(ReadPhys(ReadFile(out), &x, &y, &unit), c.phys);
      if (!c.phys) continue;
      EXPECT_EQ(x, c.x);
      EXPECT_EQ(y, c.y);
      EXPECT_EQ(unit, c.unit);
      // libpng reads the file with it.
      if (RunShell("command -v pngtopam >/dev/null 2>&1").status == 0) {
        EXPECT_EQ(RunShell("pngtopam " + ShellQuoted(out) + " 2>/dev/null >/dev/null").status, 0);
      }
    }
  }
}

TEST(ToolFormsOut, SaveRefusesAnOutputNamedAsAnotherImageFormat) {
  NEED_TOOL();
  const std::string in = TempPath("forms-out-save.ppm");
  // Converted from a C string, which ends at the first zero byte, so the samples must not contain
  // 0.
  const std::string ppm = "P6\n2 1\n255\n\x01\x02\x03\x04\x05\x06";
  WriteFile(in, Bytes(ppm.begin(), ppm.end()));
  for (const char* ext : {"png", "PNG", "pam", "ppm", "pgm", "pbm", "pnm", "jpg", "jpeg", "gif", "bmp", "tif", "tiff",
                          "webp"}) {
    SCOPED_TRACE(ext);
    const std::string out = TempPath(std::string("forms-out-save-out.") + ext);
    // A file left by an earlier run would make the check that nothing was written fail. The result
    // is ignored, as there is usually nothing to remove.
    std::remove(out.c_str());
    const ToolRun run = RunTool({"save", in, out});
    EXPECT_NE(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("save writes ILBM"), std::string::npos) << run.output;
    EXPECT_FALSE(FileExists(out));
  }
  for (const char* ext : {"iff", "ilbm", "lbm"}) {
    const std::string out = TempPath(std::string("forms-out-save-out.") + ext);
    EXPECT_EQ(RunTool({"save", in, out}).status, 0) << ext;
  }
}

}  // namespace
