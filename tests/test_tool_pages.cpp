// The ilbm command end to end: images saved as pages, loaded back, placed and deleted.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#if !defined(_WIN32)
#include <csignal>
#include <sys/resource.h>
#endif

#include "Common/iff_format.h"
#include "platform/imageio/image_io.h"
#include "tests/support/form_files.h"
#include "tests/support/colour_forms.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_host.h"
#include "tests/support/tool_images.h"

using namespace testhost;

namespace {

// Palette images where PNG is built in; PAM (true colour only) everywhere.
std::string ImageExtension() { return HavePng() ? "png" : "pam"; }

std::string WriteInput(const std::string& name, const Image& image) {
  return SaveImage(name + "." + ImageExtension(), image);
}

// A page told apart from the others by its width alone.
std::string PageImage(uint32_t width) { return WriteInput("page" + std::to_string(width), MakeRgb(width, 3, width)); }

ToolRun RunArgs(const std::vector<std::string>& a) { return RunTool(a); }

// A tool failure is one line: "ilbm: NAME: reason".
void ExpectOneErrorLine(const ToolRun& run, const std::string& text) {
  EXPECT_NE(run.status, 0);
  EXPECT_EQ(run.output.rfind("ilbm: ", 0), 0u) << run.output;
  EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
  EXPECT_NE(run.output.find(text), std::string::npos) << run.output;
}

TEST(ToolPages, SavedImagesLoadBackPixelForPixel) {
  if (!CanRunTool()) GTEST_SKIP() << "no shell to run the tool";
  std::vector<Image> images;
  if (HavePng())
    for (int bits = 1; bits <= 8; ++bits) images.push_back(MakeIndexed(37 + bits, 5, bits, 1u << (bits), bits));
  images.push_back(MakeRgb(33, 4, 5));
  images.push_back(MakeRgb(1, 1, 6));
  for (const Image& image : images) {
    const int bits = image.kind == ImageKind::Indexed ? image.indexBits : 24;
    for (bool unpacked : {false, true}) {
      SCOPED_TRACE("bits " + std::to_string(bits) + (unpacked ? " unpacked" : " packed"));
      std::string in = WriteInput("in", image);
      std::string iff = TempPath("page.iff");
      // True-colour images are kept at 24 bits here; fewer colours would give a palette page.
      std::vector<std::string> args = {"save", in, iff};
      if (unpacked) args.push_back("--unpacked");
      if (image.kind == ImageKind::Rgb) args.push_back("--24");
      ToolRun save = RunTool(args);
      ASSERT_EQ(save.status, 0) << save.output;
      EXPECT_EQ(save.output, "");

      ToolRun info = RunTool({"info", iff});
      EXPECT_NE(info.output.find("format=single page=1 pages=1 width=" + std::to_string(image.width) +
                                 " height=" + std::to_string(image.height) + " bits=" + std::to_string(bits)),
                std::string::npos)
          << info.output;

      // Another ILBM reader sees the same colours.
      if (std::system("command -v ilbmtoppm >/dev/null 2>&1") == 0) {
        std::string ppm = TempPath("peer.ppm");
        std::remove(ppm.c_str());
        ASSERT_EQ(std::system(("ilbmtoppm '" + iff + "' > '" + ppm + "' 2>/dev/null").c_str()), 0);
        Image peer;
        ASSERT_TRUE(ReadsImage(ppm, &peer));
        EXPECT_EQ(peer.pixels, ColoursOf(image));
      }

      std::string out = TempPath("back." + ImageExtension());
      Image back;
      ASSERT_TRUE(ToolLoads(iff, out, &back));
      ExpectSameImage(back, image);
      if (image.kind == ImageKind::Indexed) {
        EXPECT_EQ(back.indexBits, image.indexBits);
        EXPECT_EQ(ColoursOf(back), ColoursOf(image));
        EXPECT_EQ(back.palette.size(), image.palette.size());
      }

    }
  }
}

// One unpacked body row of the given pixel values, plane by plane.
Bytes PlanarRow(const std::vector<uint32_t>& values, int planes) {
  const size_t planeRow = ((values.size() + 15) / 8) & ~size_t(1);
  Bytes row(planeRow * planes, 0);
  for (int p = 0; p < planes; ++p)
    for (size_t x = 0; x < values.size(); ++x)
      if (values[x] >> p & 1) row[p * planeRow + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  return row;
}

TEST(ToolPages, EveryKindOfPageLoadsAsItsColours) {
  if (!CanRunTool()) GTEST_SKIP() << "no shell to run the tool";
  // 24 planes: red in planes 0-7, green in 8-15, blue in 16-23.
  std::string deep = TempPath("deep.iff");
  WriteFile(deep, iff::Group("FORM", "ILBM", iff::Cat({iff::Bmhd(2, 1, 24),
                                                      iff::Chunk("BODY", PlanarRow({0x563412, 0x0000FF}, 24))})));
  // HAM6 of zero values: every pixel is palette entry 0, (0, 1, 2) in the builder's CMAP.
  iff::PageShape ham;
  ham.width = 3;
  ham.height = 2;
  ham.planes = 6;
  ham.ham = true;
  std::string hamFile = Save("ham.iff", iff::Page(ham));
  const struct {
    std::string file;
    Bytes rgb;
  } trueColour[] = {
      {deep, {0x12, 0x34, 0x56, 0xFF, 0, 0}},
      {hamFile, {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2}},
  };
  for (const auto& c : trueColour) {
    SCOPED_TRACE(c.file);
    std::string out = TempPath("colour.pam");
    Image image;
    ASSERT_TRUE(ToolLoads(c.file, out, &image));
    EXPECT_EQ(image.pixels, c.rgb);
  }

  // A page of more planes than an image file shows is refused in so many words.
  iff::PageShape twelve;
  twelve.planes = 12;
  twelve.cmapEntries = 0;
  std::string twelveFile = Save("twelve.iff", iff::Page(twelve));
  ExpectOneErrorLine(RunTool({"load", twelveFile, TempPath("twelve.pam")}), "cannot show 12-plane pages");

  if (!HavePng()) return;
  // 3 planes: values straddle the bytes of the packed row.
  std::string three = TempPath("three.iff");
  WriteFile(three, iff::Group("FORM", "ILBM", iff::Cat({iff::Bmhd(9, 1, 3), iff::Cmap(8),
                                                       iff::Chunk("BODY", PlanarRow({1, 2, 3, 4, 5, 6, 7, 0, 5}, 3))})));
  std::string out = TempPath("three.png");
  Image image;
  ASSERT_TRUE(ToolLoads(three, out, &image));
  EXPECT_EQ(image.kind, ImageKind::Indexed);
  EXPECT_EQ(image.indexBits, 3);
  EXPECT_EQ(image.pixels, Bytes({1, 2, 3, 4, 5, 6, 7, 0, 5}));
  ASSERT_EQ(image.palette.size(), 8u);
  EXPECT_EQ(image.palette[7].red, 21);
  EXPECT_EQ(image.palette[7].blue, 23);

  // Without a CMAP the page shows the default grey ramp, black to white.
  iff::PageShape grey;
  grey.planes = 2;
  grey.cmapEntries = 0;
  std::string greyFile = Save("grey.iff", iff::Page(grey));
  ASSERT_TRUE(ToolLoads(greyFile, out, &image));
  ASSERT_EQ(image.palette.size(), 4u);
  EXPECT_EQ(image.palette[0].red, 0);
  EXPECT_EQ(image.palette[3].green, 255);
}

TEST(ToolPages, MultiPageFilesGrowShrinkAndReorderAsAsked) {
  std::string file = TempPath("multi.iff");
  std::remove(file.c_str());
  const struct {
    std::vector<std::string> args;  // after "save IMAGE FILE", or "delete FILE"
    int width;                      // the page saved; 0 for a deletion
    std::vector<int> pages;
  } steps[] = {
      {{"--multi"}, 11, {11}},  // a missing file is created
      {{"--multi"}, 12, {11, 12}},
      {{"--multi", "--unpacked"}, 13, {11, 12, 13}},
      {{"--insert", "--page", "2"}, 14, {11, 14, 12, 13}},
      {{"--replace", "--page", "1"}, 15, {15, 14, 12, 13}},
      {{"--insert", "--page", "5"}, 16, {15, 14, 12, 13, 16}},  // the count + 1: the end
      {{"--replace", "--page", "-1"}, 17, {15, 14, 12, 13, 17}},
      {{"--insert", "--page", "-1"}, 18, {15, 14, 12, 13, 17, 18}},
      {{"--page", "3"}, 0, {15, 14, 13, 17, 18}},
      {{"--page", "-1"}, 0, {15, 14, 13, 17}},
      {{"--page", "1"}, 0, {14, 13, 17}},
      {{"--fresh", "--multi"}, 19, {19}},
  };
  for (const auto& s : steps) {
    std::vector<std::string> args = s.width ? std::vector<std::string>{"save", PageImage(s.width), file}
                                            : std::vector<std::string>{"delete", file};
    args.insert(args.end(), s.args.begin(), s.args.end());
    std::string label;
    for (const std::string& a : args) label += a + " ";
    SCOPED_TRACE(label);
    ToolRun run = RunArgs(args);
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_EQ(PageWidths(file), s.pages);
  }

  // Each page loads as the image saved into it.
  for (int width : {20, 21}) ASSERT_EQ(RunTool({"save", PageImage(width), file, "--multi"}).status, 0);
  std::string out = TempPath("page." + ImageExtension());
  ASSERT_EQ(RunTool({"load", file, out, "--page", "2"}).status, 0);
  Image back, expected;
  ASSERT_TRUE(ReadsImage(out, &back));
  ASSERT_TRUE(ReadsImage(PageImage(20), &expected));
  EXPECT_EQ(ColoursOf(back), ColoursOf(expected));
}

// The page options of `save` on a file of three pages: each accepted case by the page list
// it leaves, each refused one by its message and the file left byte for byte.
TEST(ToolPages, SavePageOptionsOnAThreePageFile) {
  std::string three = TempPath("three-pages.iff");
  std::remove(three.c_str());
  for (int width : {21, 22, 23}) ASSERT_EQ(RunTool({"save", PageImage(width), three, "--multi"}).status, 0);
  const Bytes original = ReadFile(three);
  const std::string file = TempPath("options.iff");
  const struct {
    std::vector<std::string> options;
    int status;
    std::vector<int> pages;  // accepted: the page list after
    std::string text;        // refused: in the one line said; accepted: "single" or "multi"
  } cases[] = {
      {{"--multi"}, 0, {21, 22, 23, 9}, "multi"},
      {{"--insert", "--page", "1"}, 0, {9, 21, 22, 23}, "multi"},
      {{"--insert", "--page", "4"}, 0, {21, 22, 23, 9}, "multi"},
      {{"--insert", "--page", "-1"}, 0, {21, 22, 23, 9}, "multi"},
      {{"--insert", "--page", "-4"}, 0, {9, 21, 22, 23}, "multi"},
      {{"--replace", "--page", "3"}, 0, {21, 22, 9}, "multi"},
      {{"--replace", "--page", "-3"}, 0, {9, 22, 23}, "multi"},
      {{"--fresh", "--multi"}, 0, {9}, "multi"},
      {{"--fresh", "--page", "1"}, 0, {9}, "multi"},
      {{"--fresh"}, 0, {9}, "single"},
      {{}, 1, {}, "is a multi-page file of 3 pages: --multi adds the page to it, --fresh replaces"},
      {{"--page", "1"}, 2, {}, "--page N needs --insert (the page becomes page N), --replace"},
      {{"--page", "3"}, 2, {}, "--page N needs --insert"},
      {{"--multi", "--page", "2"}, 2, {}, "--page N needs --insert"},
      {{"--insert", "--page", "5"}, 1, {}, "no page 5: the file has 3 pages; --insert takes 1 to 4 (the end)"},
      {{"--insert", "--page", "-5"}, 1, {}, "no page -5: the file has 3 pages"},
      {{"--replace", "--page", "4"}, 1, {}, "no page 4: the file has 3 pages"},
      {{"--replace", "--page", "9"}, 1, {}, "no page 9: the file has 3 pages"},
      {{"--replace", "--page", "-4"}, 1, {}, "no page -4: the file has 3 pages"},
      {{"--fresh", "--page", "2"}, 2, {}, "--page can only be 1"},
      {{"--fresh", "--insert", "--page", "1"}, 2, {}, "--insert excludes --fresh"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"save", PageImage(9), file};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::string label;
    for (const std::string& a : c.options) label += a + " ";
    SCOPED_TRACE(label);
    WriteFile(file, original);
    ToolRun run = RunArgs(args);
    EXPECT_EQ(run.status, c.status) << run.output;
    if (c.status == 0) {
      EXPECT_EQ(run.output, "");
      EXPECT_EQ(PageWidths(file), c.pages);
      EXPECT_NE(RunTool({"info", file}).output.find("format=" + c.text), std::string::npos);
    } else {
      EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
      EXPECT_NE(run.output.find(c.text), std::string::npos) << run.output;
      EXPECT_EQ(ReadFile(file), original);
    }
  }
  // A single-page file is replaced as it always was.
  ASSERT_EQ(RunTool({"save", PageImage(8), file, "--fresh"}).status, 0);
  ASSERT_EQ(RunTool({"save", PageImage(9), file}).status, 0);
  EXPECT_EQ(PageWidths(file), std::vector<int>{9});
}

// --multi onto a lone page: a FORM ILBM becomes page 1 byte for byte; a FORM PBM or ACBM,
// which a CAT cannot hold as a page, is converted to a FORM ILBM of the same pixels and
// palette, with a note.
TEST(ToolPages, ALonePageBecomesPageOneOfTheMultiPageFile) {
  forms::Picture picture;
  picture.width = 24;
  picture.height = 5;
  picture.planes = 5;
  const struct {
    const char* name;
    Bytes page;
  } lone[] = {
      {"ILBM", forms::IlbmPage(picture)},
      {"PBM", forms::PbmPage(picture, true)},
      {"ACBM", forms::AcbmPage(picture)},
  };
  const std::string file = TempPath("lone.iff");
  const std::string reference = TempPath("lone-before.pam"), after = TempPath("lone-after.pam");
  for (const auto& l : lone) {
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--multi"}, std::vector<std::string>{"--insert", "--page", "1"}}) {
      SCOPED_TRACE(std::string(l.name) + " " + options[0]);
      WriteFile(file, l.page);
      ASSERT_EQ(RunTool({"load", file, reference}).status, 0);
      std::vector<std::string> args = {"save", PageImage(9), file};
      args.insert(args.end(), options.begin(), options.end());
      ToolRun run = RunArgs(args);
      ASSERT_EQ(run.status, 0) << run.output;
      const bool append = options[0] == "--multi";
      EXPECT_EQ(PageWidths(file), append ? std::vector<int>({24, 9}) : std::vector<int>({9, 24}));
      const std::string old = append ? "1" : "2";
      ASSERT_EQ(RunTool({"load", file, after, "--page", old}).status, 0);
      EXPECT_EQ(ReadFile(after), ReadFile(reference));
      ToolRun info = RunTool({"info", file, "--page", old});
      EXPECT_NE(info.output.find("bits=5"), std::string::npos) << info.output;
      if (std::string(l.name) == "ILBM") {
        EXPECT_EQ(run.output, "");
        const Bytes cat = ReadFile(file);
        const size_t at = append ? 12 : cat.size() - l.page.size();
        ASSERT_GE(cat.size(), at + l.page.size());
        EXPECT_EQ(Bytes(cat.begin() + at, cat.begin() + at + l.page.size()), l.page);
      } else {
        EXPECT_EQ(run.output, "ilbm: " + file + ": the lone FORM " + l.name +
                                  " page became page 1 of a multi-page file, converted to FORM ILBM\n");
      }
    }
  }
}

// A page whose BMHD and chunks say more than pixels and colours: the copy names what it
// cannot keep; a plain page copies without a word.
TEST(ToolPages, ACopiedPageNamesWhatItCannotKeep) {
  iff::PageShape shape;
  shape.masking = 1;
  Bytes bmhd = iff::BmhdData(shape.width, shape.height, shape.planes, 1);
  bmhd[14] = 10;  // aspect 10:11
  bmhd[15] = 11;
  bmhd[16] = 0x01, bmhd[17] = 0x40;  // page 320 x 256
  bmhd[18] = 0x01, bmhd[19] = 0x00;
  Bytes transparent = iff::BmhdData(shape.width, shape.height, shape.planes, 2);
  transparent[13] = 5;
  iff::PageShape plainShape;
  const struct {
    const char* name;
    Bytes page;
    std::string note;
  } pages[] = {
      {"stencil.iff",
       iff::Group("FORM", "ILBM", iff::Cat({iff::Chunk("BMHD", bmhd), iff::Cmap(16),
                                           iff::Chunk("DPI ", iff::Cat({iff::Be16(72), iff::Be16(75)})),
                                           iff::Chunk("BODY", iff::ZeroBody(shape))})),
       "the copy keeps the pixels and colours only: the page's mask plane, pixel aspect 10:11, page size 320 x 256 "
       "and DPI 72 x 75 are not kept"},
      {"transparent.iff",
       iff::Group("FORM", "ILBM", iff::Cat({iff::Chunk("BMHD", transparent), iff::Cmap(16),
                                           iff::Chunk("BODY", iff::ZeroBody(plainShape))})),
       "the copy keeps the pixels and colours only: the page's transparent colour (5) is not kept"},
      {"plain.iff", iff::Page(plainShape), ""},
      {"alpha.deep", colourforms::DeepPage(colourforms::Picture{9, 2, false}, "RGBA", 1).file,
       "the copy keeps the pixels and colours only: the page's alpha element is not kept"},
  };
  for (const auto& p : pages) {
    SCOPED_TRACE(p.name);
    const std::string in = TempPath(p.name);
    WriteFile(in, p.page);
    ToolRun run = RunTool({"save", in, TempPath("copy.iff")});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, p.note.empty() ? "" : "ilbm: " + in + ": " + p.note + "\n");
    EXPECT_EQ(RunTool({"-q", "save", in, TempPath("copy.iff")}).output, "");
  }
}

// load --all writes every page that loads and names each that does not.
TEST(ToolPages, LoadAllWritesEveryPageThatLoads) {
  iff::PageShape good;
  // A packed body whose first run reaches past the body: the page is described, not loaded.
  const Bytes broken = iff::Group("FORM", "ILBM", iff::Cat({iff::Bmhd(16, 2, 4, 0, 1), iff::Cmap(16),
                                                           iff::Chunk("BODY", Bytes{0x05, 0})}));
  const std::string file =
      Save("partly.iff", iff::Group("CAT ", "ILBM", iff::Cat({iff::Page(good), broken, iff::Page(good), broken})));
  // TempPath removes what it names: the page files are named from one base.
  const std::string base = TempPath("partly-page");
  for (int p = 1; p <= 4; ++p) std::remove((base + std::to_string(p) + ".pam").c_str());
  ToolRun run = RunTool({"load", file, base + "%d.pam", "--all"});
  EXPECT_EQ(run.status, 1);
  for (int p = 1; p <= 4; ++p) EXPECT_EQ(FileExists(base + std::to_string(p) + ".pam"), p % 2 == 1) << "page " << p;
  // One line per failed page, naming it, and the summary.
  EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 3) << run.output;
  EXPECT_NE(run.output.find("ilbm: " + file + ": page 2: "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("ilbm: " + file + ": page 4: "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("ilbm: " + file + ": 2 of 4 pages not written (pages 2, 4); the others were"),
            std::string::npos)
      << run.output;
}

// A netpbm stream of several images (as `cat a.ppm b.pgm` makes it) becomes a page per image
// with --multi or --insert, each loading back as its image; without them only the first is
// saved, with a note.
TEST(ToolPages, ANetpbmStreamBecomesAPagePerImage) {
  const std::string parts[] = {"P3\n2 1\n255\n10 20 30 40 50 60\n", "P2\n3 1\n15\n0 15 7\n",
                               "P6\n1 1\n255\n\x01\x02\x03"};
  std::string text;
  for (const std::string& part : parts) text += part + "\n";
  const std::string stream = Save("stream.pnm", Bytes(text.begin(), text.end()));
  const std::string file = TempPath("stream.iff");
  ToolRun run = RunTool({"save", stream, file, "--multi"});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "");
  ASSERT_EQ(PageWidths(file), std::vector<int>({2, 3, 1}));
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE("page " + std::to_string(p + 1));
    const std::string one = TempPath("one.pnm"), back = TempPath("back.pam");
    WriteFile(one, Bytes(parts[p].begin(), parts[p].end()));
    Image expected, loaded;
    ASSERT_TRUE(ReadsImage(one, &expected));
    ASSERT_TRUE(ToolLoads(file, back, &loaded, {"--page", std::to_string(p + 1)}));
    EXPECT_EQ(ColoursOf(loaded), ColoursOf(expected));
  }
  // Inserted as pages N, N + 1, ...
  run = RunTool({"save", stream, file, "--insert", "--page", "2"});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(PageWidths(file), std::vector<int>({2, 2, 3, 1, 3, 1}));
  // One page in place of one: a usage error, the file untouched.
  const Bytes before = ReadFile(file);
  run = RunTool({"save", stream, file, "--replace", "--page", "1"});
  EXPECT_EQ(run.status, 2) << run.output;
  EXPECT_NE(run.output.find("IN holds 3 images and --replace puts one in place of page N"), std::string::npos);
  EXPECT_EQ(ReadFile(file), before);
  const std::string single = TempPath("stream-single.iff");
  run = RunTool({"save", stream, single});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "ilbm: " + stream + ": holds 3 images; only the first was saved (with --multi each becomes a page)\n");
  EXPECT_EQ(PageWidths(single), std::vector<int>({2}));
}

TEST(ToolPages, FailuresAreOneLineAndChangeNothing) {
  std::string image = PageImage(8);
  std::string list = Save("list.iff", iff::Group("LIST", "ILBM", iff::Page({})));
  std::string single = Save("single.iff", iff::Page({}));
  std::string two = Save("two.iff", iff::Group("CAT ", "ILBM", iff::Cat({iff::Page({}), iff::Page({})})));
  std::string one = Save("one.iff", iff::Group("CAT ", "ILBM", iff::Page({})));
  std::string missing = TempPath("missing.iff");
  std::string out = TempPath("out." + ImageExtension());
  const Bytes before[] = {ReadFile(list), ReadFile(single), ReadFile(two), ReadFile(one)};

  const struct {
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {{"load", missing, out}, "cannot open the file for reading"},
      {{"load", list, out}, "not supported"},
      {{"load", single, TempPath("out.gif")}, "out.gif: cannot tell the image type"},
      {{"save", TempPath("missing.ppm"), missing}, "cannot open"},
      {{"save", image, list, "--insert", "--page", "1"}, "LIST files are not supported"},
      {{"save", image, single, "--insert", "--page", "-3"}, "no page -3: the file has 1 page"},
      {{"delete", two, "--page", "3"}, "no page 3: the file has 2 pages"},
      {{"delete", one, "--page", "1"}, "only page"},
      {{"delete", single, "--page", "1"}, "a single-page file: its only page cannot be deleted"},
      {{"delete", missing, "--page", "1"}, "cannot open"},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const std::string& a : c.args) label += a + " ";
    SCOPED_TRACE(label);
    ExpectOneErrorLine(RunArgs(c.args), c.text);
  }
  EXPECT_EQ(ReadFile(list), before[0]);
  EXPECT_EQ(ReadFile(single), before[1]);
  EXPECT_EQ(ReadFile(two), before[2]);
  EXPECT_EQ(ReadFile(one), before[3]);
  EXPECT_FALSE(FileExists(missing));

  // Usage errors are one line naming the problem and pointing to the help.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"save", image, two, "--insert", "--replace"}, {"save", image, two, "--insert", "--multi"},
           {"save", image, two, "--page", "0"}, {"delete", two, "--page", "x"}, {"delete", two, "two"}}) {
    ToolRun run = RunArgs(args);
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    EXPECT_NE(run.output.find("; see 'ilbm " + args[0] + " --help'"), std::string::npos) << run.output;
  }
  for (const char* command : {"load", "save", "delete"}) {
    ToolRun help = RunTool({command, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find(std::string("Usage: ilbm ") + command), std::string::npos) << help.output;
  }
}

#if !defined(_WIN32)
// A single-page save that fails part way leaves the file it was to replace as it was. The
// failure is a file size limit, which makes the module's writes fail.
TEST(ToolPages, AFailedSingleSaveKeepsTheOldFile) {
  if (!CanRunTool()) GTEST_SKIP() << "no shell to run the tool";
  std::string iff = TempPath("keep.iff");
  ASSERT_EQ(RunTool({"save", PageImage(9), iff}).status, 0);
  const Bytes before = ReadFile(iff);
  ASSERT_FALSE(before.empty());
  std::string big = WriteInput("big", MakeRgb(300, 200, 4));

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 4096;
  // Ignored, the signal turns into a failed write, which the tool inherits.
  void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  ToolRun run = RunTool({"save", big, iff, "--unpacked"});
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  ExpectOneErrorLine(run, iff);
  EXPECT_EQ(ReadFile(iff), before);
  // No temporary file is left beside it.
  ToolRun listing = RunTool({"info", iff});
  EXPECT_EQ(listing.status, 0) << listing.output;
  const size_t slash = iff.find_last_of('/');
  const std::string temporaries = iff.substr(0, slash + 1) + "." + iff.substr(slash + 1) + ".ilbm-*";
  EXPECT_EQ(std::system(("ls " + temporaries + " >/dev/null 2>&1").c_str()) == 0, false);
}
#endif

}  // namespace

// info and load --all list every page of a multi-page file from one walk: what they give
// must be what the module says of each page asked for by itself, masks, transparent colours
// and pixel sizes included, around members that are no pages and a page that is refused.
TEST(ToolPages, EveryPageFromOneWalkIsWhatEachPageGivesAlone) {
  if (!CanRunTool()) GTEST_SKIP() << "no shell to run the tool";
  const iff::PageShape palette = iff::PaletteShape(37);
  const iff::PageShape ham = iff::HamShape(20, 5, CompressionByteRun1);
  const iff::PageShape deep = iff::DeepShape(9, 2, CompressionByteRun1);
  iff::PageShape masked, clear;
  masked.width = 17;
  masked.height = 3;
  masked.masking = 1;
  clear.masking = 2;
  const Bytes sixteen = iff::Group("FORM", "ILBM", iff::Cat({iff::Bmhd(8, 1, 16), iff::Chunk("BODY", Bytes(32, 0))}));
  const Bytes other = iff::Group("FORM", "8SVX", iff::Chunk("VHDR", Bytes(20, 0)));
  const Bytes odd = iff::Chunk("ANNO", Bytes{'o', 'd', 'd'});
  const std::vector<Bytes> pages = {iff::Page(palette), other, iff::Page(ham), odd, iff::Page(deep),
                                    iff::Page(masked), iff::Page(clear), sixteen, iff::Page(palette)};
  const std::string file = TempPath("listed.iff");
  Bytes members;
  for (const Bytes& m : pages) {
    members.insert(members.end(), m.begin(), m.end());
    if (m.size() & 1) members.push_back(0);
  }
  WriteFile(file, iff::Group("CAT ", "ILBM", members));
  const int count = 7;  // FORM ILBM members; page 6 has 16 planes

  std::string alone;
  for (int p = 1; p <= count; ++p) {
    ToolRun one = RunTool({"info", file, "--page", std::to_string(p)});
    alone += one.output;
    if (one.status != 0) break;  // the listing stops at the first page it cannot describe
  }
  ToolRun every = RunTool({"info", file});
  EXPECT_EQ(every.status, 1);
  // The error line goes to standard error, which is not held back as the pages are.
  const auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      out.push_back(text.substr(at, end - at));
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(lines(every.output), lines(alone));
  EXPECT_NE(every.output.find("page=5 pages=7"), std::string::npos) << every.output;

  const std::string base = TempPath("listed-page");
  for (int p = 1; p <= count; ++p) std::remove((base + std::to_string(p) + ".pam").c_str());
  ToolRun all = RunTool({"-q", "load", file, base + "%d.pam", "--all"});
  EXPECT_EQ(all.status, 1);
  EXPECT_NE(all.output.find("1 of 7 pages not written (page 6)"), std::string::npos) << all.output;
  for (int p = 1; p <= count; ++p) {
    SCOPED_TRACE("page " + std::to_string(p));
    const std::string single = TempPath("listed-single.pam");
    ToolRun one = RunTool({"-q", "load", file, single, "--page", std::to_string(p)});
    EXPECT_EQ(one.status, p == 6 ? 1 : 0) << one.output;
    EXPECT_EQ(FileExists(base + std::to_string(p) + ".pam"), p != 6);
    if (p != 6) {
      EXPECT_EQ(ReadFile(base + std::to_string(p) + ".pam"), ReadFile(single));
    }
  }
}
