// The PNG, PAM and PPM files the ilbm command reads and writes.
#include <cstdio>
#include <cstdlib>

#include "platform/imageio/image_io.h"
#include "platform/imageio/image_read.h"
#include "tests/support/test_host.h"
#include "tests/support/tool_images.h"

using namespace testhost;

namespace {

// The size assertion guards the indexing below it. As an ASSERT in a helper it ends the helper
// only, so the calling test goes on after a mismatch.
void ExpectSamePalette(const std::vector<Rgb>& a, const std::vector<Rgb>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].red, b[i].red) << "entry " << i;
    EXPECT_EQ(a[i].green, b[i].green) << "entry " << i;
    EXPECT_EQ(a[i].blue, b[i].blue) << "entry " << i;
  }
}

TEST(ImageIo, PalettePngsKeepTheirIndicesPaletteAndDepth) {
  // Without palette PNGs the colour type and index checks below cannot hold, so the whole test is
  // skipped rather than weakened.
  if (!PngKeepsPalettes()) GTEST_SKIP() << "built without palette PNGs";
  // bits, palette entries, expected PNG bit depth, expected index bits on reading back
  const struct {
    // PNG stores palette indices in 1, 2, 4 or 8 bits, so an image of 3 bits goes into a file of
    // depth 4. On reading back, the index bits follow the palette's length and not the file's
    // depth: 5 entries written with 4 bits come back as 3 bits, and 3 entries written with 8 bits
    // come back as 2.
    int bits;
    uint32_t entries;
    int pngDepth;
    int readBits;
  } cases[] = {
      {1, 2, 1, 1},   {2, 4, 2, 2},   {3, 8, 4, 3},     {4, 16, 4, 4},   {5, 32, 8, 5},
      {6, 64, 8, 6},  {7, 128, 8, 7}, {8, 256, 8, 8},   {4, 5, 4, 3},    {8, 3, 8, 2},
  };
  for (const auto& c : cases) {
    // The odd widths leave rows that end inside a byte at the small depths: 13 pixels of 1 bit
    // take 2 bytes with 3 bits spare, and 67 pixels of 4 bits take 33 and a half.
    for (uint32_t width : {1u, 13u, 67u}) {
      SCOPED_TRACE("bits " + std::to_string(c.bits) + " entries " + std::to_string(c.entries) + " width " +
                   std::to_string(width));
      Image image = MakeIndexed(width, 5, c.bits, c.entries, c.bits + width);
      std::string path = TempPath("indexed.png");
      ASSERT_TRUE(WritesImage(path, image));
      Bytes file = ReadFile(path);
      // The two bytes looked at next lie behind the 8-byte signature, the 8 bytes of chunk length
      // and type, and 4 bytes each of width and height, which puts the depth at offset 24. The
      // size is asserted first so that a short file cannot be indexed past its end.
      ASSERT_GT(file.size(), 25u);
      EXPECT_EQ(file[24], c.pngDepth);  // IHDR bit depth
      EXPECT_EQ(file[25], 3);           // palette colour type

      Image back;
      ASSERT_TRUE(ReadsImage(path, &back));
      ASSERT_EQ(image.kind, ImageKind::Indexed);
      ExpectSameImage(back, image);
      EXPECT_EQ(back.indexBits, c.readBits);
      ExpectSamePalette(back.palette, image.palette);
      if (HaveFfmpeg()) {
        // A second decoder has to agree as well, since a mistake made alike in our writer and our
        // reader would cancel out in the round trip above.
        EXPECT_EQ(FfmpegFrames(path), ColoursOf(image));
      }
    }
  }
}

TEST(ImageIo, TrueColourRoundTripsInEveryFormat) {
  // The upper-case "PPM" checks that the format is chosen from the extension whatever its case.
  std::vector<std::string> extensions = {"pam", "ppm", "PPM"};
  if (HavePng()) extensions.push_back("png");
  for (const std::string& ext : extensions) {
    // Rows of these widths are 3, 9 and 303 bytes long, none a multiple of four, so padding
    // slipped in at the end of a row would shift the pixels and show up.
    for (uint32_t width : {1u, 3u, 101u}) {
      SCOPED_TRACE(ext + " width " + std::to_string(width));
      Image image = MakeRgb(width, 7, width);
      std::string path = TempPath("rgb." + ext);
      ASSERT_TRUE(WritesImage(path, image));
      Image back;
      ASSERT_TRUE(ReadsImage(path, &back));
      ASSERT_EQ(image.kind, ImageKind::Rgb);
      ExpectSameImage(back, image);
      if (HaveFfmpeg() && ext != "PPM") {
        EXPECT_EQ(FfmpegFrames(path), image.pixels);
      }
    }
  }
}

// These two formats carry samples and no palette, so an indexed image is written as its colours
// and comes back as RGB. The comparison is therefore with the looked-up colours and not with the
// indices.
TEST(ImageIo, PalettesBecomeColoursInPamAndPpm) {
  Image image = MakeIndexed(9, 4, 3, 6, 1);
  for (const char* name : {"indexed.pam", "indexed.ppm"}) {
    SCOPED_TRACE(name);
    std::string path = TempPath(name);
    ASSERT_TRUE(WritesImage(path, image));
    Image back;
    ASSERT_TRUE(ReadsImage(path, &back));
    EXPECT_EQ(back.kind, ImageKind::Rgb);
    EXPECT_EQ(back.pixels, ColoursOf(image));
  }
}

TEST(ImageIo, ReadsTheCommonNetpbmVariants) {
  // Header and samples are passed apart because a string made from a literal ends at its first
  // zero byte, and several of the sample lists hold zeros.
  auto bytes = [](const std::string& header, const Bytes& samples) {
    Bytes out(header.begin(), header.end());
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
  };
  // Whatever the form, the result is 8-bit RGB. Grey is repeated three times, alpha is left out
  // even where it is 0, and samples are scaled by MAXVAL: 5 of 15 becomes 5 * 255 / 15 = 85, and 1
  // of 1 becomes 255. The 16-bit sample 0x1234 comes out as 0x12. A P5 file named .ppm is still
  // read as grey, since the content decides.
  const struct {
    const char* name;
    Bytes file;
    Bytes rgb;
  } cases[] = {
      {"grey.pgm", bytes("P5\n# made by hand\n2 1\n255\n", {0x10, 0xF0}), {0x10, 0x10, 0x10, 0xF0, 0xF0, 0xF0}},
      {"grey-as.ppm", bytes("P5 2 1 255 ", {0, 255}), {0, 0, 0, 255, 255, 255}},
      {"wide.ppm", bytes("P6\n1 1\n65535\n", {0x12, 0x34, 0xFF, 0xFF, 0, 0}), {0x12, 0xFF, 0}},
      {"scaled.ppm", bytes("P6\n1 1\n15\n", {15, 0, 5}), {255, 0, 85}},
      {"gray.pam", bytes("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n", {7, 9}),
       {7, 7, 7, 9, 9, 9}},
      {"alpha.pam",
       bytes("P7\n# comment\nWIDTH 1\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
             {1, 2, 3, 0, 4, 5, 6, 255}),
       {1, 2, 3, 4, 5, 6}},
      {"mono.pam", bytes("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n", {0, 1}),
       {0, 0, 0, 255, 255, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = TempPath(c.name);
    WriteFile(path, c.file);
    Image image;
    ASSERT_TRUE(ReadsImage(path, &image));
    EXPECT_EQ(image.kind, ImageKind::Rgb);
    EXPECT_EQ(image.pixels, c.rgb);
  }
}

#if !defined(_WIN32)
// PNGs of other writers, in colour types the command does not write itself, decode as an
// independent decoder sees them.
TEST(ImageIo, ReadsOtherWritersPngsAsTheyDecode) {
  if (!HavePng()) GTEST_SKIP() << "built without PNG";
  if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  const struct {
    const char* pixFmt;
    ImageKind kind;
  } cases[] = {
      {"gray", ImageKind::Rgb},  {"rgba", ImageKind::Rgb},       {"rgb48be", ImageKind::Rgb},
      {"gray16be", ImageKind::Rgb}, {"monob", ImageKind::Rgb}, {"pal8", ImageKind::Indexed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pixFmt);
    std::string path = TempPath(std::string("peer-") + c.pixFmt + ".png");
    // A file left by an earlier run would hide a failing ffmpeg. The command's exit status is
    // ignored, so the existence check after it is what shows that a new file was made.
    std::remove(path.c_str());
    const std::string make = "ffmpeg -v error -f lavfi -i testsrc=size=37x9 -frames:v 1 -pix_fmt " +
                             std::string(c.pixFmt) + " -y '" + path + "' 2>/dev/null";
    (void)std::system(make.c_str());
    ASSERT_TRUE(FileExists(path));
    Image image;
    ASSERT_TRUE(ReadsImage(path, &image));
    EXPECT_EQ(image.kind, c.kind);
    EXPECT_EQ(image.width, 37u);
    EXPECT_EQ(image.height, 9u);
    Bytes expected = FfmpegFrames(path);
    Bytes ours = ColoursOf(image);
    // The loop below indexes both buffers by the length of ours, so unequal lengths have to stop
    // the test here.
    ASSERT_EQ(ours.size(), expected.size());
    // Decoders differ in how 16-bit samples round to 8.
    size_t off = 0;
    // Samples more than one step apart are counted, and the count is checked once, so a wrong
    // decode gives one failure instead of one for each sample.
    for (size_t i = 0; i < ours.size(); ++i) off += std::abs(int(ours[i]) - int(expected[i])) > 1;
    EXPECT_EQ(off, 0u);
  }
}
#endif

TEST(ImageIo, BadFilesAndNamesFailWithAReason) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::string good = TempPath("good.ppm");
  ASSERT_TRUE(WritesImage(good, MakeRgb(4, 4, 9)));
  Bytes goodBytes = ReadFile(good);
  std::string error;
  // Each file is wrong in one chosen way. "cut.ppm" lacks just its last sample byte, "huge.ppm"
  // claims 100000 * 100000 * 3 = 30,000,000,000 sample bytes, more than 32 bits can count, and
  // "depth.pam" does hold the seven bytes its DEPTH asks for, so only the depth itself can be
  // refused. "plain-bad.pbm" has a 2 where only 0 and 1 are allowed.
  const struct {
    const char* name;
    Bytes file;
    bool pngOnly;
  } cases[] = {
      {"signature-only.png", png, true},
      {"text.png", iff::Text("not a png at all"), true},
      {"cut.ppm", Bytes(goodBytes.begin(), goodBytes.end() - 1), false},
      {"no-samples.ppm", iff::Text("P6\n4 4\n255\n"), false},
      {"huge.ppm", iff::Text("P6\n100000 100000\n255\n"), false},
      {"zero.pam", iff::Text("P7\nWIDTH 0\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n"), false},
      {"noend.pam", iff::Text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\n"), false},
      {"depth.pam", iff::Text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 7\nMAXVAL 255\nENDHDR\n1234567"), false},
      {"maxval.ppm", iff::Text("P6\n1 1\n0\nabc"), false},
      {"plain-cut.ppm", iff::Text("P3\n2 1\n255\n1 2 3\n"), false},
      {"plain-bad.pbm", iff::Text("P1\n2 1\n0 2\n"), false},
      {"gif-named-ppm.ppm", iff::Text("GIF89a"), false},
      {"empty.pam", Bytes(), false},
  };
  for (const auto& c : cases) {
    if (c.pngOnly && !HavePng()) continue;
    SCOPED_TRACE(c.name);
    std::string path = TempPath(c.name);
    WriteFile(path, c.file);
    Image image;
    // The message is emptied before each read, otherwise the text of the case before would satisfy
    // the check that a reason was given.
    error.clear();
    EXPECT_FALSE(ReadImage(path, &image, &error));
    EXPECT_FALSE(error.empty());
  }
  if (HavePng()) {
    // A PNG cut inside its image data.
    std::string whole = TempPath("whole.png");
    ASSERT_TRUE(WritesImage(whole, MakeRgb(50, 50, 3)));
    Bytes bytes = ReadFile(whole);
    // Half of the file still holds a whole signature and header, so the failure has to come from
    // the image data and not from the first look at the file.
    std::string cut = Save("cut.png", Bytes(bytes.begin(), bytes.begin() + bytes.size() / 2));
    Image image;
    error.clear();
    EXPECT_FALSE(ReadImage(cut, &image, &error));
    EXPECT_NE(error.find("PNG"), std::string::npos) << error;
  }

  Image image;
  for (const char* name : {"missing.png", "missing.pam", "missing.ppm"}) {
    error.clear();
    EXPECT_FALSE(ReadImage(TempPath(name), &image, &error)) << name;
    // Read by content, a missing file fails the same way whatever its name, with the reason.
    EXPECT_NE(error.find("cannot open the file for reading: No such file or directory"), std::string::npos) << error;
  }
  // An unknown extension, none at all, and a dot that belongs to the folder and not to the file
  // name. None of these files exists, so only a failure with some reason is asked for.
  for (const char* name : {"image.gif", "image", "dir.png/image"}) {
    error.clear();
    EXPECT_FALSE(ReadImage(TempPath(name), &image, &error)) << name;
    EXPECT_FALSE(error.empty());
  }
  // Writing has no content to go by, so the extension must name a format that can be written, and
  // .gif does not.
  EXPECT_FALSE(WriteImage(TempPath("out.gif"), MakeRgb(2, 2, 1), &error));
  EXPECT_FALSE(WriteImage(TempPath("no-such-folder") + "/out.ppm", MakeRgb(2, 2, 1), &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
  EXPECT_FALSE(WriteImage(TempPath("empty.ppm"), Image{}, &error));
  if (HavePng()) {
    // An index the depth cannot hold is refused, and nothing is left behind.
    Image wrong = MakeIndexed(4, 1, 2, 4, 1);
    // Two bits hold the indices 0 to 3, so 9 cannot be stored.
    wrong.pixels[0] = 9;
    std::string path = TempPath("wrong.png");
    EXPECT_FALSE(WriteImage(path, wrong, &error));
    EXPECT_FALSE(FileExists(path));
  }
}

// The row reader gives what the whole reader gives, twice over (the save's two passes), for
// every form it reads a row at a time and those it reads whole.
TEST(ImageIo, RowsReadTwiceMatchTheWholeImage) {
  auto text = [](const std::string& t) { return Bytes(t.begin(), t.end()); };
  auto join = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  Bytes wide;  // 16-bit samples, 3 x 2
  // Eighteen samples of two bytes make 3 * 2 pixels of three channels. Some exceed the header's
  // maximum of 1000, the second being 0x250B = 9483, so the case asks that both readers treat such
  // samples alike, not for particular values.
  for (int i = 0; i < 18; ++i) {
    wide.push_back(static_cast<uint8_t>(i * 37));
    wide.push_back(static_cast<uint8_t>(i * 11));
  }
  Bytes greyAlpha;  // 2 x 2, one pixel not opaque
  for (int i = 0; i < 4; ++i) {
    greyAlpha.push_back(static_cast<uint8_t>(i * 60));
    greyAlpha.push_back(i == 2 ? 7 : 255);
  }
  // The long comment stands between the P5 mark and the width, so the size fields cannot be found
  // in the file's first bytes and the reader has to fetch more.
  const std::string longComment = "# " + std::string(70000, 'x') + "\n";
  const struct {
    const char* name;
    Bytes file;
    bool alphaDropped;
  } cases[] = {
      {"raw PPM", join(text("P6\n3 2\n255\n"), Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}), false},
      {"16-bit PPM", join(text("P6 3 2 1000 "), wide), false},
      {"raw PGM", join(text("P5\n# grey\n4 1\n255\n"), Bytes{0, 80, 160, 255}), false},
      {"raw PBM", join(text("P4\n10 2\n"), Bytes{0xA5, 0xC0, 0x0F, 0x40}), false},
      {"PAM grey alpha", join(text("P7\nWIDTH 2\nHEIGHT 2\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n"), greyAlpha), true},
      {"plain PPM", text("P3 2 1 255 1 2 3 200 100 50\n"), false},
      {"header past the first bytes", join(text("P5\n" + longComment + "2 1\n255\n"), Bytes{9, 90}), false},
  };
  std::vector<std::pair<std::string, Bytes>> files;
  // The cases go in first and in order, so an index below their count names the same entry in both
  // lists. The alpha check further down relies on this, and the PNGs added afterwards have no
  // entry in the cases.
  for (const auto& c : cases) files.push_back({c.name, c.file});
  if (HavePng()) {
    // PNG as the command writes it: palette (read as RGB by the stb-based reader) and colour.
    const std::string indexed = TempPath("rows-indexed.png"), rgb = TempPath("rows-rgb.png");
    ASSERT_TRUE(WritesImage(indexed, MakeIndexed(13, 5, 4, 5, 3)));
    ASSERT_TRUE(WritesImage(rgb, MakeRgb(9, 4, 2)));
    files.push_back({"palette PNG", ReadFile(indexed)});
    files.push_back({"colour PNG", ReadFile(rgb)});
  }
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].first);
    // The extension names no format, so both readers must recognise each file by its content.
    const std::string path = Save("rows.image", files[i].second);
    Image whole;
    ASSERT_TRUE(ReadsImage(path, &whole));
    std::string error;
    Image shape;
    ImageRows* rows = OpenImageRows(path, 0, &shape, &error);
    ASSERT_NE(rows, nullptr) << error;
    EXPECT_EQ(shape.width, whole.width);
    EXPECT_EQ(shape.height, whole.height);
    EXPECT_EQ(shape.kind, whole.kind);
    // An indexed row has one byte for each pixel and a colour row three. The caller supplies the
    // buffer, so it must be sized from the shape that opening returned.
    const size_t rowBytes = size_t(shape.width) * (shape.kind == ImageKind::Indexed ? 1 : 3);
    // Nothing rewinds the reader between the passes: once the last row has been given, the next
    // call starts again at the first. A caller must therefore read exactly as many rows as the
    // image is high.
    for (int pass = 0; pass < 2; ++pass) {
      Bytes pixels;
      Bytes row(rowBytes);
      for (uint32_t y = 0; y < shape.height; ++y) {
        ASSERT_TRUE(NextImageRow(rows, row.data(), &error)) << error;
        pixels.insert(pixels.end(), row.begin(), row.end());
      }
      EXPECT_EQ(pixels, whole.pixels) << "pass " << pass;
    }
    // The index is tested before it is used on the cases, so the PNG files, which lie past their
    // end, simply expect no dropped alpha.
    EXPECT_EQ(ImageRowNotes(rows).alphaDropped, i < sizeof cases / sizeof cases[0] && cases[i].alphaDropped);
    CloseImageRows(rows);
  }
  // The netpbm files one after the other make a stream: each image is read from where it
  // starts, as the file of it alone reads, whatever lies between them (nothing, a line end,
  // blanks beyond the first part read of a plain image); a plain image larger than that part
  // is read in growing parts.
  std::string bigPlain = "P2 300 100 255\n";
  // With one to three digits and a separator for each of 30,000 values, the text comes to roughly
  // 107,000 bytes, one image row to a line.
  for (int i = 0; i < 300 * 100; ++i) bigPlain += std::to_string(i * 7 % 256) + (i % 300 == 299 ? "\n" : " ");
  std::vector<Bytes> members;
  for (const auto& c : cases) members.push_back(c.file);
  members.push_back(text(bigPlain));
  members.push_back(cases[0].file);
  // One entry follows each member, so the list must be as long as the members. The long runs of
  // blanks come after the raw PBM and after the plain PPM.
  const std::string between[] = {"", "\n", " \t\n", std::string(70000, ' '), "", std::string(70000, ' ') + "\r\n", "", "\n", ""};
  ASSERT_EQ(sizeof between / sizeof between[0], members.size());
  Bytes stream;
  std::vector<uint64_t> starts;
  for (size_t i = 0; i < members.size(); ++i) {
    // The start is noted before the member is added. The first raw PPM has 11 header bytes and 18
    // samples with nothing after it, so the second image starts at 29; that one takes 48 bytes and
    // a line end, so the third starts at 78.
    starts.push_back(stream.size());
    stream = join(join(stream, members[i]), text(between[i]));
  }
  const std::string streamPath = Save("stream.pnm", stream);
  uint64_t start = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    SCOPED_TRACE("stream image " + std::to_string(i + 1));
    // The start found by the reader must lie behind the filler, on the first byte of the next
    // image, and not merely behind the samples of the one before.
    ASSERT_EQ(start, starts[i]);
    const std::string alone = Save("alone.pnm", members[i]);
    Image whole, atStart;
    ASSERT_TRUE(ReadsImage(alone, &whole));
    std::string error;
    ReadNotes notes;
    // Set to something other than 0, so that the 0 expected after the last image must have been
    // stored by the call.
    uint64_t next = 1;
    ASSERT_TRUE(ReadImageAt(streamPath, start, &atStart, &notes, &next, &error)) << error;
    EXPECT_EQ(atStart.pixels, whole.pixels);
    Image shape;
    ImageRows* rows = OpenImageRows(streamPath, start, &shape, &error);
    ASSERT_NE(rows, nullptr) << error;
    EXPECT_EQ(NextImageStart(rows), next);
    Bytes pixels, row(size_t(shape.width) * 3);
    for (uint32_t y = 0; y < shape.height; ++y) {
      ASSERT_TRUE(NextImageRow(rows, row.data(), &error)) << error;
      pixels.insert(pixels.end(), row.begin(), row.end());
    }
    EXPECT_EQ(pixels, whole.pixels);
    // The next start is asked of the open reader, so it has to be fetched before the reader is
    // closed.
    start = NextImageStart(rows);
    CloseImageRows(rows);
  }
  // 0 stands for no further image. It cannot be mistaken for a position, because a following image
  // never starts at the beginning of the file.
  EXPECT_EQ(start, 0u);

  // A cut-short raw file is refused when opened, before any row.
  const std::string path = Save("short.ppm", join(text("P6\n3 2\n255\n"), Bytes{1, 2, 3}));
  Image shape;
  std::string error;
  // The header promises 18 sample bytes and 3 are there. Opening returns null, so there is no
  // reader to close.
  EXPECT_EQ(OpenImageRows(path, 0, &shape, &error), nullptr);
  EXPECT_NE(error.find("cut short"), std::string::npos) << error;
}

}  // namespace
