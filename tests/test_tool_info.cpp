// The ilbm command's description of files, as a person or a script sees it.
#include <algorithm>

#include "Common/iff_format.h"
#include "tests/support/colour_forms.h"
#include "tests/support/form_files.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_host.h"

using namespace testhost;

namespace {

// Builds a CAT of two unlike pages and compares the complete text that info prints, so a lost,
// added or reordered field fails. The second half uses a line-palette page and a page number
// counted from the end.
TEST(ToolInfo, DescribesEveryPageOfAMultiPageFile) {
  // GTEST_SKIP returns from the test, so this check has to stand before anything that starts the
  // tool. A skipped test is reported as skipped, not as passed.
  if (!CanRunTool()) GTEST_SKIP() << "no shell to run the tool";
  // The first page is indexed and the second HAM, so the two lines must differ in bits, colors and
  // compression. The image_bytes expected below are those of the decoded picture: 37 pixels of 3
  // bits need 14 bytes, counted as 16 a row, and two rows give 32. The HAM page has 20 * 3 bytes a
  // row and five rows, which gives 300.
  const iff::PageShape a = iff::PaletteShape(37);
  const iff::PageShape b = iff::HamShape(20, 5, CompressionByteRun1);
  std::string path = TempPath("two.iff");
  WriteFile(path, iff::Group("CAT ", "ILBM", iff::Cat({iff::Page(a), iff::Page(b)})));

  // Every page unless one is asked for; --all is still taken.
  ToolRun plain = RunTool({"info", path});
  ToolRun all = RunTool({"info", path, "--all"});
  // The status is checked for the --all run only; the plain run is held to it by having the same
  // output.
  EXPECT_EQ(plain.output, all.output);
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.output,
            "file=\"" + path + "\" format=multi page=1 pages=2 width=37 height=2 bits=3 colors=palette "
            "compression=\"No Compression\" image_bytes=32 form=ILBM planes=3 mode=normal interlace=no "
            "masking=none aspect=1:1 page_width=37 page_height=2 stored_compression=0\n"
            "file=\"" + path + "\" format=multi page=2 pages=2 width=20 height=5 bits=24 colors=rgb "
            "compression=\"Run Length + HAM6\" image_bytes=300 form=ILBM planes=6 mode=ham6 interlace=no "
            "masking=none aspect=1:1 page_width=20 page_height=5 stored_compression=1 camg=0x800\n");

  // Pages with line palettes: 24 bits of colour, named by their chunk; a HAM one stays HAM.
  forms::LinePicture lines;
  // Sixteen by three pixels in six planes with HAM on. Decoded to three bytes a pixel that is 16 *
  // 3 * 3 = 144, the image_bytes looked for below, although a HAM6 page stores only six bits a
  // pixel.
  lines.picture = {16, 3, 6, forms::Pattern::Blocky, true};
  lines.chunk = forms::LineChunk::Ctbl;
  const std::string linesPath = TempPath("lines.iff");
  WriteFile(linesPath, forms::LinePalettePage(lines));
  ToolRun ham = RunTool({"info", linesPath});
  EXPECT_EQ(ham.status, 0);
  // The search text starts behind the file name, page and size fields, so only the colour fields
  // are compared. The chunk name has to appear twice, once as the compression and once as
  // palette=, while mode=ham6 still tells that the pixels are HAM.
  EXPECT_NE(ham.output.find(" bits=24 colors=rgb compression=\"CTBL\" image_bytes=144 form=ILBM planes=6 mode=ham6 palette=CTBL "),
            std::string::npos) << ham.output;

  // A negative number counts from the end, so -1 is page 2 of this file. The checks need both
  // halves: page 2 has to be there, and page 1 must not be printed along with it.
  ToolRun last = RunTool({"info", path, "--page", "-1"});
  EXPECT_EQ(last.status, 0);
  EXPECT_EQ(last.output.find("page=1 "), std::string::npos) << last.output;
  EXPECT_NE(last.output.find("page=2 pages=2"), std::string::npos) << last.output;
}

// Names with a newline, a tab, a quote, a byte that is not UTF-8 and a letter that is: the
// plain form stays one line per page, and the JSON parses back, the name's bytes beside it.
TEST(ToolInfo, HostileFileNamesKeepTheOutputValid) {
  if (!CanRunTool()) GTEST_SKIP() << "no shell to run the tool";
  // The script below does the JSON checks, so without an interpreter the whole test is skipped,
  // the plain form included.
  if (RunShell("command -v python3 >/dev/null").status != 0) GTEST_SKIP() << "no python3 to parse JSON";
  const std::string folder = TempPath("names");
  // The folder is emptied first so that names from an earlier run cannot be left in it. Both uses
  // of the path are quoted because it passes through a shell.
  RunShell("rm -rf " + ShellQuoted(folder) + " && mkdir -p " + ShellQuoted(folder));
  // Control characters and quotes are expected as backslash escapes and a stray byte as \xFF,
  // while the valid two-byte UTF-8 letter passes unchanged. The literal with \xFF is split in two
  // because a hex escape takes every hex digit that follows, and the b of "byte" would be read as
  // part of it.
  const struct {
    std::string name;
    std::string plain;  // how the plain form quotes the name's last part
  } cases[] = {
      {"two\nlines.iff", "two\\nlines.iff"},
      {"tab\there \"q\".iff", "tab\\there \\\"q\\\".iff"},
      {"bad\xFF" "byte.iff", "bad\\xFFbyte.iff"},
      {"caf\xC3\xA9.iff", "caf\xC3\xA9.iff"},
  };
  // One default page serves for every case, so the name is the only thing that varies.
  iff::PageShape shape;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    const std::string path = folder + "/" + c.name;
    WriteFile(path, iff::Page(shape));
    ToolRun plain = RunShell(ToolCommand({"info", path}));
    ASSERT_EQ(plain.status, 0) << plain.output;
    // A newline copied raw from the first name would make this count 2.
    EXPECT_EQ(std::count(plain.output.begin(), plain.output.end(), '\n'), 1) << plain.output;
    // The slash in front and the closing quote with format= behind pin both ends of the name, so a
    // name cut short or with something added does not match.
    EXPECT_NE(plain.output.find("/" + c.plain + "\" format="), std::string::npos) << plain.output;

    // Parsed back, the name is the text of the bytes; where they are not UTF-8, file_bytes
    // holds them exactly.
    const std::string script =
        "import json,sys\n"
        "page = json.load(sys.stdin)[0]\n"
        "raw = bytes(page['file_bytes']) if 'file_bytes' in page else page['file'].encode()\n"
        "assert raw == sys.argv[1].encode('utf-8', 'surrogateescape'), raw\n"
        "assert page['file'] == raw.decode('utf-8', 'replace'), page['file']\n"
        "assert page['aspect'] == [1, 1]\n"
        "print('ok')\n";
    // The exit status of a pipeline is that of its last command, so a failed assert in the script
    // shows up as the status here; output that is not JSON makes json.load fail the same way.
    // Python turns undecodable argument bytes into surrogates, and encoding with surrogateescape
    // gives the original bytes back. For the name with 0xFF, file then has to hold the replacement
    // character and file_bytes the byte itself.
    ToolRun json = RunShell(ToolCommand({"info", "--json", path}) + " | python3 -c " + ShellQuoted(script) + " " +
                            ShellQuoted(path));
    EXPECT_EQ(json.status, 0) << json.output;
    EXPECT_EQ(json.output, "ok\n");
  }
}

// Separates the two failing exit statuses: 1 when the file cannot be used, 2 when the command line
// itself is wrong.
TEST(ToolInfo, FailuresAreOneLineNamingTheFileAndTheCause) {
  if (!CanRunTool()) GTEST_SKIP() << "no shell to run the tool";
  std::string list = TempPath("list.iff");
  // The LIST holds a default page, so the refusal has to come from the group type and not from an
  // empty file.
  WriteFile(list, iff::Group("LIST", "ILBM", iff::Page({})));
  // The two LIST texts end in a newline, which makes the substring search prove that nothing
  // follows the message: without -v a result code behind it would break the match. The case with
  // page "x" names the same LIST file yet expects status 2, so the page number has to be rejected
  // before the file is.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string text;
  } cases[] = {
      {{"info", list}, 1, "ilbm: " + list + ": LIST files are not supported\n"},
      // The module's code is said with --verbose only.
      {{"-v", "info", list}, 1, "ilbm: " + list + ": LIST files are not supported (result -16)\n"},
      {{"info", TempPath("missing.iff")}, 1,
       "cannot open the file for reading: No such file or directory"},
      {{"info"}, 2, "FILE is required; see 'ilbm info --help'"},
      {{"info", list, "--page", "x"}, 2, "bad page number"},
      {{"frobnicate"}, 2, "unknown command"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.output.find(c.text), std::string::npos) << run.output;
  }
}

// A BMHD with every field given.
Bytes FullBmhd(uint16_t width, uint16_t height, uint8_t planes, uint8_t masking, uint8_t compression,
               uint16_t transparent, uint8_t xAspect, uint8_t yAspect, uint16_t pageWidth, uint16_t pageHeight) {
  // The fields must stand in this order and in big-endian words, as the tool reads them by
  // position: four words, four single bytes, a word, two bytes and two words, 20 bytes in all. The
  // two zero words are the page's x and y position and the zero byte is padding; callers cannot
  // set these.
  return iff::Chunk("BMHD", iff::Cat({iff::Be16(width), iff::Be16(height), iff::Be16(0), iff::Be16(0),
                                      Bytes{planes, masking, compression, 0}, iff::Be16(transparent),
                                      Bytes{xAspect, yAspect}, iff::Be16(pageWidth), iff::Be16(pageHeight)}));
}

// A FORM ILBM page of zero pixels from its header chunks.
Bytes PageWith(const Bytes& headers, uint16_t width, uint16_t height, int planes, bool masked) {
  // Each plane's row is padded to whole 16-bit words: width 20 gives 35 / 8 = 4 bytes, width 16
  // gives 31 / 8 = 3, which the mask lowers to 2. A mask is stored as one more plane in each row,
  // so three planes of width 20 with a mask take 4 * 4 = 16 bytes. The caller has to keep size,
  // planes and masked in step with the BMHD in headers, since nothing here compares them.
  const size_t rowBytes = (((width + 15u) / 8u) & ~1u) * (planes + (masked ? 1 : 0));
  // The zeros are laid out as unpacked rows, which fits headers with compression 0. BODY goes last
  // because the chunks that describe it are expected before it.
  return iff::Group("FORM", "ILBM", iff::Cat({headers, iff::Chunk("BODY", Bytes(rowBytes * height, 0))}));
}

// The plain line from "form=" on: what the command reads from the page's own headers.
std::string ExtraFields(const std::string& line) {
  // "format=" earlier in the line does not match, as its letters go on after "form". A line
  // without the field is returned whole, so a failed comparison shows what was printed. If no
  // newline follows, npos minus at is still larger than the rest and substr stops at the end of
  // the string.
  const size_t at = line.find("form=");
  return at == std::string::npos ? line : line.substr(at, line.find('\n', at) - at);
}

// Each case pairs a page with the exact tail of its line. Optional fields such as transparent=,
// dpi=, palette= and camg= are expected only where the page has something to show, so printing one
// too often fails as surely as leaving it out.
TEST(ToolInfo, ThePagesOwnHeadersAreShown) {
  if (!CanRunTool()) GTEST_SKIP() << "no shell to run the tool";
  forms::Picture picture;
  picture.width = 21;
  picture.planes = 5;
  // Copied before the planes are changed to 8 further down, so it shares the width of 21 but
  // leaves the five-plane picture as it is for the other cases.
  forms::Picture pbmPicture = picture;
  forms::LinePicture linePicture;
  linePicture.picture = picture;
  // These two flags concern different chunks: the line palette is Huffman coded, while packed is
  // what makes the expected stored_compression 1.
  linePicture.huffman = true;
  linePicture.packed = true;
  forms::LinePicture shamPicture;
  shamPicture.picture = picture;
  shamPicture.picture.planes = 6;
  shamPicture.picture.ham = true;
  shamPicture.chunk = forms::LineChunk::Sham;
  // Interlace and HAM together account for the expected camg=0x804, which is 0x800 for HAM plus
  // 0x4 for interlace.
  shamPicture.lace = true;
  pbmPicture.planes = 8;
  // Serves as the first page of the CAT case. Its planes, masking, aspect and page size all differ
  // from those of the page asked for there, so reading the headers of the wrong member cannot give
  // the expected line.
  const Bytes plainPage = PageWith(FullBmhd(20, 3, 3, 0, 0, 0, 10, 11, 320, 256), 20, 3, 3, false);
  // Aspects are expected as stored and not reduced: 44:52 stays so, though it equals 11:13. The
  // page size is likewise taken from the header, which is why a picture 20 pixels wide can show
  // page_width=320. In the CAT case the PBM member is not counted, so the third member is page 2.
  const struct {
    const char* name;
    Bytes file;
    std::string page;
    std::string fields;
  } cases[] = {
      {"masked", PageWith(iff::Cat({FullBmhd(20, 3, 3, 1, 0, 0, 10, 11, 320, 256), iff::Cmap(8)}), 20, 3, 3, true), "1",
       "form=ILBM planes=3 mode=normal interlace=no masking=mask aspect=10:11 page_width=320 page_height=256 "
       "stored_compression=0"},
      {"clear", PageWith(iff::Cat({FullBmhd(20, 3, 4, 2, 0, 9, 44, 52, 640, 400), iff::Cmap(16),
                                   iff::Chunk("DPI ", iff::Cat({iff::Be16(72), iff::Be16(75)}))}), 20, 3, 4, false), "1",
       "form=ILBM planes=4 mode=normal interlace=no masking=transparent transparent=9 aspect=44:52 page_width=640 "
       "page_height=400 dpi=72x75 stored_compression=0"},
      {"ehb-lace", PageWith(iff::Cat({FullBmhd(16, 2, 6, 0, 0, 0, 1, 1, 16, 2), iff::Cmap(32), iff::Camg(0x84)}),
                            16, 2, 6, false), "1",
       "form=ILBM planes=6 mode=ehb interlace=yes masking=none aspect=1:1 page_width=16 page_height=2 "
       "stored_compression=0 camg=0x84"},
      {"ham8", PageWith(iff::Cat({FullBmhd(16, 2, 8, 0, 0, 0, 1, 1, 16, 2), iff::Cmap(64), iff::Camg(0x800)}),
                        16, 2, 8, false), "1",
       "form=ILBM planes=8 mode=ham8 interlace=no masking=none aspect=1:1 page_width=16 page_height=2 "
       "stored_compression=0 camg=0x800"},
      {"vdat", forms::VdatPage(picture), "1",
       "form=ILBM planes=5 mode=normal interlace=no masking=none aspect=1:1 page_width=21 page_height=4 "
       "stored_compression=2"},
      {"pbm", forms::PbmPage(pbmPicture, true), "1",
       "form=PBM planes=8 mode=normal interlace=no masking=none aspect=1:1 page_width=21 page_height=4 "
       "stored_compression=1"},
      {"acbm", forms::AcbmPage(picture), "1",
       "form=ACBM planes=5 mode=normal interlace=no masking=none aspect=1:1 page_width=21 page_height=4 "
       "stored_compression=0"},
      {"rgb8", colourforms::Rgb8Page(colourforms::Picture{21, 4, true}), "1",
       "form=RGB8 planes=25 mode=runs interlace=no masking=none aspect=1:1 page_width=21 page_height=4 "
       "stored_compression=4"},
      {"rgbn", colourforms::RgbnPage(colourforms::Picture{21, 4, true}), "1",
       "form=RGBN planes=13 mode=runs interlace=no masking=none aspect=1:1 page_width=21 page_height=4 "
       "stored_compression=4"},
      {"deep", colourforms::DeepPage(colourforms::Picture{21, 4, true}, "ARGB", 5, 17).file, "1",
       "form=DEEP planes=32 mode=chunky elements=ARGB interlace=no masking=none aspect=1:1 page_width=21 "
       "page_height=4 stored_compression=5"},
      {"dcol", colourforms::DcolPage(colourforms::Picture{21, 4, false}, 5, 6, 5, true), "1",
       "form=ILBM planes=16 mode=direct dcol=5:6:5 interlace=no masking=none aspect=1:1 page_width=21 page_height=4 "
       "stored_compression=1"},
      {"pchg", forms::LinePalettePage(linePicture), "1",
       "form=ILBM planes=5 mode=normal palette=PCHG interlace=no masking=none aspect=1:1 page_width=21 page_height=4 "
       "stored_compression=1"},
      {"sham", forms::LinePalettePage(shamPicture), "1",
       "form=ILBM planes=6 mode=ham6 palette=SHAM interlace=yes masking=none aspect=1:1 page_width=21 page_height=4 "
       "stored_compression=0 camg=0x804"},
      // The second page of the CAT is the masked FORM ILBM behind a FORM PBM member.
      {"cat", iff::Group("CAT ", "ILBM",
                         iff::Cat({plainPage, forms::PbmPage(pbmPicture, false),
                                   PageWith(FullBmhd(20, 3, 2, 1, 0, 0, 5, 6, 20, 3), 20, 3, 2, true)})), "2",
       "form=ILBM planes=2 mode=normal interlace=no masking=mask aspect=5:6 page_width=20 page_height=3 "
       "stored_compression=0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = TempPath(std::string(c.name) + ".iff");
    WriteFile(path, c.file);
    ToolRun run = RunTool({"info", path, "--page", c.page});
    // A failed ASSERT leaves the test, so the cases behind it do not run; a failed EXPECT lets the
    // loop go on.
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ExtraFields(run.output), c.fields);
  }

  // JSON: the same fields, interlace as true or false, and the CAMG as a number.
  const std::string path = TempPath("json.iff");
  // CAMG 0x84 is 0x80 for extra half-brite plus 0x4 for interlace, so one page covers both the
  // mode name and the boolean.
  WriteFile(path, PageWith(iff::Cat({FullBmhd(16, 2, 6, 0, 0, 0, 1, 1, 16, 2), iff::Cmap(32), iff::Camg(0x84),
                                     iff::Chunk("DPI ", iff::Cat({iff::Be16(300), iff::Be16(300)}))}), 16, 2, 6, false));
  ToolRun json = RunTool({"info", "--json", path});
  ASSERT_EQ(json.status, 0);
  // JSON has no hexadecimal numbers, so 0x84 appears as 132. Pairs such as aspect and dpi are
  // arrays here, not the 1:1 and 300x300 of the plain form. The closing brace in the text makes
  // camg the last member.
  EXPECT_NE(json.output.find("\"color_order\": 0, \"form\": \"ILBM\", \"planes\": 6, \"mode\": \"ehb\", "
                             "\"interlace\": true, \"masking\": \"none\", \"aspect\": [1, 1], \"page_width\": 16, "
                             "\"page_height\": 2, \"dpi\": [300, 300], \"stored_compression\": 0, \"camg\": 132}"),
            std::string::npos)
      << json.output;
}

// Runs the same reading over files the helpers did not build. Each case looks for a fragment only,
// and one file is listed twice because its compression name and its stored number stand apart in
// the line.
TEST(ToolInfo, CorpusPagesShowTheirHeaders) {
  if (!CanRunTool()) GTEST_SKIP() << "no shell to run the tool";
  // The sample files are optional, so their absence skips this test and does not fail it.
  if (!HaveCorpus()) GTEST_SKIP() << "no corpus";
  const struct {
    const char* name;
    const char* fields;
  } cases[] = {
      {"serenity/test-stencil.iff", "planes=8 mode=normal interlace=no masking=mask aspect=44:52"},
      {"serenity/brush-transparent-color.iff", "planes=3 mode=normal interlace=yes masking=transparent transparent=0"},
      {"serenity/ham6.iff", "planes=6 mode=ham6"},
      {"zigimg/sample-24bit.iff", "planes=8 mode=ham8"},
      {"zigimg/sample-ehb.iff", "planes=6 mode=ehb"},
      {"zigimg/sample-ilbm-8bit-compressed.iff", "dpi="},
      {"zigimg/sample-ilbm-4bit-compressed-atari.iff", "compression=\"Vertical Word Runs\""},
      {"zigimg/sample-ilbm-4bit-compressed-atari.iff", "stored_compression=2"},
      {"zigimg/sample-8bit.acbm", "form=ACBM planes=3"},
      {"zigimg/sample-pbm.iff", "form=PBM planes=8"},
      {"serenity/serenity.lbm", "form=PBM planes=8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToolRun run = RunTool({"info", CorpusPath(c.name)});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(c.fields), std::string::npos) << run.output;
  }
}

// Every case has to fail with status 1 and one line that starts with the file's path and holds the
// message given. Most faults are planted singly in an otherwise small page, so that the rule named
// is the one broken.
TEST(ToolInfo, RefusalsSayWhichRuleThePageBreaks) {
  if (!CanRunTool()) GTEST_SKIP() << "no shell to run the tool";
  // The good page that several cases damage or extend. It takes 12 bytes of group header, 28 of
  // BMHD, 20 of CMAP and 16 of BODY, 76 in all, so behind a CAT's own 12-byte header the next
  // member starts at offset 88.
  const Bytes page = PageWith(iff::Cat({iff::Bmhd(16, 2, 2), iff::Cmap(4)}), 16, 2, 2, false);
  const Bytes pbm = iff::Group("FORM", "PBM ", iff::Cat({iff::Bmhd(2, 1, 8), iff::Chunk("BODY", Bytes(2, 0))}));
  // A literal of 128 bytes in a row of 4: no ByteRun1 row can hold it.
  const Bytes overlong = iff::Cat({Bytes{0x7F}, Bytes(128, 1)});
  // Faults in the headers show with info, while those in the pixel data need load, which has to
  // unpack them. The short body follows from 2 bytes a row * 2 planes * 2 rows = 8 against the 6
  // given. The DCOL fields add up to 4 + 6 + 5 = 15, not 16. The RGBN word 0xF003 is a run of 3
  // pixels on a page of 4. The ACBM page needs 8000 * 64000 = 512000000 bytes, and is refused from
  // its header although the file is tiny.
  const struct {
    const char* name;
    Bytes file;
    std::vector<std::string> args;  // FILE is added first
    std::string message;
  } cases[] = {
      {"8svx", iff::Group("FORM", "8SVX", iff::Chunk("VHDR", Bytes(20, 0))), {"info"},
       "FORM 8SVX is not supported"},
      {"deep-16", iff::Group("FORM", "DEEP", iff::Cat({iff::Chunk("DGBL", Bytes(8, 0)),
                                                        iff::Chunk("DPEL", iff::Cat({iff::Be32(1), iff::Be16(1), iff::Be16(16)})),
                                                        iff::Chunk("DBOD", Bytes(2, 0))})),
       {"info"}, "DEEP pixels other than 8-bit red, green and blue"},
      {"deep-tvdc", iff::Group("FORM", "DEEP", iff::Cat({iff::Chunk("DGBL", Bytes{0, 1, 0, 1, 0, 5, 1, 1}),
                                                          iff::Chunk("DPEL", iff::Cat({iff::Be32(3), iff::Be16(1), iff::Be16(8),
                                                                                       iff::Be16(2), iff::Be16(8), iff::Be16(3),
                                                                                       iff::Be16(8)})),
                                                          iff::Chunk("DBOD", Bytes(2, 0))})),
       {"info"}, "TVDC compression without a TVDC chunk before the DBOD"},
      {"text", iff::Text("P6\n1 1\n255\nabcdefgh"), {"info"}, "not an IFF file"},
      {"cut", Bytes(page.begin(), page.end() - 6), {"info"}, "the file is cut short: its FORM says"},
      {"trailing", iff::Cat({page, Bytes(2, 0)}), {"info"}, "the file has 2 bytes behind its FORM group"},
      {"no-body", iff::Group("FORM", "ILBM", iff::Cat({iff::Bmhd(16, 2, 2), iff::Cmap(4)})), {"info"},
       "no BODY chunk"},
      {"no-bmhd", iff::Group("FORM", "ILBM", iff::Cmap(4)), {"info"}, "no BMHD chunk"},
      {"chunk-past-end", iff::Group("FORM", "ILBM", iff::Cat({iff::Bmhd(16, 2, 2), iff::ChunkSized("CMAP", 4000, Bytes(12, 0))})),
       {"info"}, "the CMAP chunk's size (4000) runs past the end of the file"},
      {"16-planes", PageWith(iff::Bmhd(16, 2, 16), 16, 2, 16, false), {"info"},
       "pages of 16 planes are not supported"},
      {"ham-24", PageWith(iff::Cat({iff::Bmhd(16, 2, 24), iff::Camg(0x800)}), 16, 2, 24, false), {"info"},
       "a HAM page of 24 planes"},
      {"acbm-packed", iff::Group("FORM", "ACBM", iff::Cat({iff::Bmhd(16, 2, 2, 0, 1), iff::Chunk("ABIT", Bytes(8, 0))})),
       {"info"}, "a packed ACBM page (compression 1) is not supported"},
      {"compression-7", iff::Group("FORM", "ILBM", iff::Cat({iff::Bmhd(16, 2, 2, 0, 7), iff::Cmap(4),
                                                             iff::Chunk("BODY", overlong)})),
       {"load", TempPath("c7.pam")}, "compression 7 is not supported"},
      {"bad-runs", iff::Group("FORM", "ILBM", iff::Cat({iff::Bmhd(16, 2, 2, 0, 1), iff::Cmap(4),
                                                        iff::Chunk("BODY", overlong)})),
       {"load", TempPath("bad.pam")}, "the packed BODY data is corrupt"},
      {"short-body", iff::Group("FORM", "ILBM", iff::Cat({iff::Bmhd(16, 2, 2), iff::Cmap(4),
                                                          iff::Chunk("BODY", Bytes(6, 0))})),
       {"load", TempPath("short.pam")}, "the BODY holds 6 bytes, the page needs 8"},
      {"body-past-end", iff::Group("FORM", "ILBM", iff::Cat({iff::Bmhd(16, 2, 2, 0, 1), iff::Cmap(4),
                                                             iff::ChunkSized("BODY", 900, Bytes(4, 0))})),
       {"load", TempPath("past.pam")}, "the BODY chunk's size (900) runs past the end of the file"},
      {"rgb8-packed", iff::Group("FORM", "RGB8", iff::Cat({iff::Bmhd(4, 1, 25, 0, 1), iff::Chunk("BODY", {1, 2, 3, 4})})),
       {"info"}, "compression 1 on a true-colour run page is not supported"},
      {"rgbn-cut", iff::Group("FORM", "RGBN", iff::Cat({iff::Bmhd(4, 1, 13, 0, 4), iff::Chunk("BODY", {0xF0, 0x03})})),
       {"load", TempPath("rgbn.pam")}, "the RGBN runs of the BODY end before the page is full"},
      {"dcol-fields", PageWith(iff::Cat({iff::Bmhd(16, 2, 16), iff::Chunk("DCOL", {4, 6, 5, 0})}), 16, 2, 16, false),
       {"info"}, "the DCOL fields do not fill the page's 16 planes"},
      {"cat-no-ilbm", iff::Group("CAT ", "ILBM", pbm), {"info"}, "the multi-page file holds no FORM ILBM page"},
      // A CAT member whose header is garbage is named by its offset.
      {"cat-member-size", iff::Group("CAT ", "ILBM", iff::Cat({page, iff::Text("\x01\x02XY"), iff::Be32(0xFFFFFFF0u),
                                                              iff::Text("ILBM")})),
       {"info", "--page", "2"}, "the CAT member at offset " + std::to_string(12 + page.size()) +
                                   " (\"??XY\") has a size (4294967280) that no file can have"},
      {"cat-member-cut", iff::Group("CAT ", "ILBM", iff::Cat({page, iff::Text("FORM"), iff::Be32(4)})),
       {"info"}, "the CAT member at offset " + std::to_string(12 + page.size()) +
                     " is cut short: the file ends inside its header"},
      {"whole-planes", iff::Group("FORM", "ACBM", iff::Cat({iff::Bmhd(64000, 64000, 1), iff::Chunk("ABIT", Bytes(8, 0))})),
       {"info"}, "image too large (64000 x 64000, 1 plane decoded whole: 512000000 bytes, beyond the 256 MiB the module allows)"},
      // A CMAP that claims 30 bytes and holds 24: the walk reads the CAMG behind it as garbage.
      {"cmap-overrun", iff::Group("FORM", "ILBM", iff::Cat({iff::Bmhd(16, 2, 2), iff::ChunkSized("CMAP", 30, Bytes(24, 0)),
                                                            iff::Camg(0), iff::Chunk("BODY", Bytes(8, 0))})),
       {"info"}, "the CMAP chunk at offset 40 claims 30 bytes and holds 24 (a CAMG chunk starts at offset 72): behind "
                 "the bytes it claims, at offset 78, lies no chunk (\"????\", size 16975)"},
      {"delete-single", page, {"delete", "--page", "1"},
       "a single-page file: its only page cannot be deleted (use save --multi to start a multi-page file)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = TempPath(std::string(c.name) + ".iff");
    WriteFile(path, c.file);
    // FILE goes between the command and its other arguments: {"load", "c7.pam"} becomes load, the
    // case's file, c7.pam.
    std::vector<std::string> args = {c.args[0], path};
    args.insert(args.end(), c.args.begin() + 1, c.args.end());
    ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, 1);
    // rfind with position 0 can match only at the very start, which makes it a prefix test.
    EXPECT_EQ(run.output.rfind("ilbm: " + path + ": ", 0), 0u) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    // This also shows that a CAT with a broken second member prints no line for its good first
    // page before it fails.
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
  }

  // The same fault in a file from elsewhere.
  if (HaveCorpus()) {
    // CMAP starts at 12 + 28 = 40, so its 24 real bytes end at 40 + 8 + 24 = 72 and the claimed 30
    // at 78, in the middle of the CAMG chunk. In the file built above, the size read at offset 82
    // is two zero bytes of the CAMG value and the letters BO of BODY, 0x424F or 16975. The offsets
    // agree here; only the bytes found there, and so the size, differ.
    const std::string cmap = CorpusPath("serenity/incorrect-cmap-size.iff");
    ToolRun run = RunTool({"info", cmap});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "ilbm: " + cmap + ": the CMAP chunk at offset 40 claims 30 bytes and holds 24 (a CAMG chunk "
                                            "starts at offset 72): behind the bytes it claims, at offset 78, lies no "
                                            "chunk (\"????\", size 268452944)\n");
  }

  // A multi-page save names what is wrong with the file it would add to.
  const std::string text = TempPath("not-iff.iff"), image = TempPath("one.iff");
  WriteFile(text, iff::Text("just some words\n"));
  // The image to be saved is a good page, so the refusal can only be about the target file.
  WriteFile(image, page);
  ToolRun save = RunTool({"save", image, text, "--multi"});
  EXPECT_EQ(save.status, 1);
  // The whole output is compared: the path named has to be that of the target, not of the image,
  // which is also on the command line.
  EXPECT_EQ(save.output, "ilbm: " + text + ": not an IFF file\n");
}

}  // namespace
