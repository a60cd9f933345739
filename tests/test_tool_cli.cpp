// The ilbm command as scripts and people use it: exit statuses and error lines, standard
// input, every netpbm form, palette sizes, page numbers, JSON, progress and conversions.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/imageio/image_io.h"
#include "tests/support/anim_files.h"
#include "tests/support/colour_forms.h"
#include "tests/support/form_files.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_host.h"
#include "tests/support/tool_images.h"

using namespace testhost;

namespace {

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave the helper and the test would run on.
#define NEED_TOOL() \
  if (!CanRunTool()) GTEST_SKIP() << "no shell to run the tool"

// Counts newline characters, so empty output gives 0 and a last line without its newline is not
// counted. The tests use it to hold an error to a single, finished line.
int Lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// For trace messages only: the arguments are not quoted, so the result is not a command a shell
// could run.
std::string Joined(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) out += a + " ";
  return out;
}

Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A string literal with its NUL bytes kept.
template <size_t N>
std::string Raw(const char (&text)[N]) {
  // N counts the terminating NUL that the language adds to a literal, so N - 1 drops that one and
  // keeps those written inside. Raw("P4\n3 2\n\x40\xC0") is 9 bytes. Passing the length matters,
  // as a string built from the bare pointer would end at the first NUL.
  return std::string(text, N - 1);
}

// Returns the path, so that a table of cases can write its input file in the same expression that
// names it.
std::string WriteText(const std::string& name, const std::string& text) {
  std::string path = TempPath(name);
  WriteFile(path, AsBytes(text));
  return path;
}

// A binary PPM of the given red, green, blue bytes, one row.
std::string WritePpm(const std::string& name, uint32_t width, uint32_t height, const Bytes& rgb) {
  // One newline ends the header and the samples follow at once. The caller must pass width x
  // height x 3 bytes, since nothing here compares the two.
  std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  Bytes file = AsBytes(header);
  file.insert(file.end(), rgb.begin(), rgb.end());
  std::string path = TempPath(name);
  WriteFile(path, file);
  return path;
}

// `colours` distinct colours, repeated to fill width x height, first appearances in order.
Bytes ColourCycle(uint32_t colours, uint32_t pixels) {
  // Blue alone tells 256 colours apart, and green carries the higher bits: colour 0 is (0, 0x40,
  // 255) and colour 256 is (0, 0x41, 255). That holds up to 16384 colours, where c >> 8 reaches
  // the 0x40 bit. `colours` must not be 0, and with fewer pixels than colours just the first ones
  // appear.
  Bytes rgb;
  for (uint32_t i = 0; i < pixels; ++i) {
    const uint32_t c = i % colours;
    rgb.push_back(static_cast<uint8_t>(c * 37));
    rgb.push_back(static_cast<uint8_t>(c >> 8 | 0x40));
    rgb.push_back(static_cast<uint8_t>(255 - c));
  }
  return rgb;
}

// The colours of a loaded page, through the tool, as RGB bytes.
Bytes LoadedColours(const std::string& iff, const std::string& page = "1") {
  // Each call writes the same scratch name but returns the bytes, so two calls can stand in one
  // comparison. The checks inside are EXPECT, because an ASSERT cannot be used in a function that
  // returns a value.
  std::string out = TempPath("loaded.pam");
  ToolRun run = RunTool({"load", iff, out, "--page", page});
  EXPECT_EQ(run.status, 0) << run.output;
  Image image;
  EXPECT_TRUE(ReadsImage(out, &image));
  return ColoursOf(image);
}

// Values of info's plain form, read back as a script would: key="quoted value" or key=word.
std::string PlainValue(const std::string& line, const std::string& key) {
  // The key must open the line or follow a blank, so that it is not found at the end of a longer
  // key. In file="a b" page=1 the blank before page is at 10. One step past it and five for
  // "page=" lead to 16, the 1. A key that is not there gives an empty string.
  size_t at = line.rfind(key + "=", 0) == 0 ? 0 : line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  if (at > 0) ++at;
  at += key.size() + 1;
  // A plain word ends at the next blank. For the last word of the line find gives npos, and substr
  // then takes what is left.
  if (line[at] != '"') return line.substr(at, line.find(' ', at) - at);
  std::string value;
  // A backslash is dropped and the character after it taken as it is, so an escaped quote does not
  // end the value: "odd \"name\".iff" reads as odd "name".iff.
  for (size_t i = at + 1; i < line.size() && line[i] != '"'; ++i) value += line[i] == '\\' ? line[++i] : line[i];
  return value;
}

// A field of the page `ilbm info` describes, such as "bits".
std::string InfoField(const std::string& file, const std::string& key, const std::string& page = "1") {
  ToolRun run = RunTool({"info", file, "--page", page});
  // A failed command comes back in brackets, so the comparison in the calling test fails and shows
  // what the tool said.
  if (run.status != 0) return "(" + run.output + ")";
  return PlainValue(run.output.substr(0, run.output.find('\n')), key);
}

// A multi-page file of pages told apart by width, made by the tool.
std::string MultiPageFile(const std::string& name, const std::vector<uint32_t>& widths) {
  // Each save with --multi adds its page at the end, so the pages stand in the order of `widths`.
  // They are two rows high and hold three colours, which makes them 2-bit palette pages.
  std::string file = TempPath(name);
  for (uint32_t w : widths) {
    std::string in = WritePpm("page.ppm", w, 2, ColourCycle(3, w * 2));
    EXPECT_EQ(RunTool({"save", in, file, "--multi"}).status, 0);
  }
  return file;
}

// The exit statuses scripts rely on: 0 for success, 1 where a file or its content fails, 2 where
// the command line itself is wrong. The page in `iff` is an input of many cases, so the cases that
// name it as output are ones that must fail before they change it.
TEST(ToolCli, ExitStatusesAndErrorLines) {
  NEED_TOOL();
  std::string image = WritePpm("image.ppm", 4, 2, ColourCycle(3, 8));
  std::string iff = TempPath("page.iff");
  ASSERT_EQ(RunTool({"save", image, iff}).status, 0);
  std::string missing = TempPath("missing.iff");
  std::string folder = TempPath("folder");
  ASSERT_EQ(RunShell("mkdir -p " + ShellQuoted(folder)).status, 0);
  // A GIF signature under a .ppm name: the refusal has to come from the content.
  std::string text = WriteText("text.ppm", "GIF89a, whatever the name says");
  // A full PNG signature with no PNG behind it. The file gets past recognition and fails in the
  // decoder, or is refused by name in a build without PNG.
  std::string png = WriteText("signature.png", Raw("\x89PNG\r\n\x1a\n") + "not really");

  const struct {
    std::vector<std::string> args;
    int status;
    std::string text;  // a part of the output
  } cases[] = {
      {{"--version"}, 0, "ilbm "},
      {{"--help"}, 0, "Exit status: 0 success, 1 failure"},
      {{"save", "--help"}, 0, "2 usage error"},
      {{}, 2, "ilbm: no command given; see 'ilbm --help'"},
      {{"frobnicate"}, 2, "ilbm: unknown command 'frobnicate'; see 'ilbm --help'"},
      {{"info", "--bogus", iff}, 2, "ilbm info: there is no option '--bogus' (a file name that begins with '-' goes "
                                    "after --); see 'ilbm info --help'"},
      {{"info", "-x.iff"}, 2, "ilbm info: '-x.iff' is taken as an option, and there is none of that name; put -- "
                              "before a file name that begins with '-'; see 'ilbm info --help'"},
      {{"info", "--", "-x.iff"}, 1, "-x.iff: cannot open the file for reading"},
      {{"info", iff, "--page", "1", "--page", "2"}, 2, "ilbm info: --page is given more than once; see"},
      {{"load", iff, TempPath("out.pam"), "2", "-p"}, 2, "ilbm load: there is no option '-p'"},
      {{"save", image, iff, "extra"}, 2, "ilbm save: more arguments than the command takes: extra; see"},
      {{"delete", iff, "--page"}, 2, "ilbm delete: --page needs a value; see"},
      {{"load", iff, iff}, 1, "ilbm: " + iff + ": is also the input of this command; write to another file"},
      {{"info", iff, "--page", "0"}, 2, "bad page number '0'"},
      {{"info", iff, "--quiet", "--verbose"}, 2, "see 'ilbm info --help'"},
      {{"load", iff}, 2, "OUT is required; see 'ilbm load --help'"},
      {{"load", iff, TempPath("all.pam"), "--all"}, 2, "--all needs OUT to hold one %d"},
      {{"save", image, iff, "--depth", "9"}, 2, "see 'ilbm save --help'"},
      {{"save", image, iff, "--depth", "4", "--24"}, 2, "see 'ilbm save --help'"},
      {{"save", image, iff, "--from-page", "2"}, 2, "--from-page applies to ILBM input only"},
      {{"delete", iff}, 2, "--page is required; see 'ilbm delete --help'"},
      {{"delete", "-", "--page", "1"}, 2, "see 'ilbm delete --help'"},
      {{"save", image, "-", "--multi"}, 2, "OUT cannot be standard output; see 'ilbm save --help'"},
      {{"save", image, "-", "--in-place"}, 2, "--in-place is for multi-page edits"},
      {{"info", missing}, 1, "ilbm: " + missing + ": cannot open the file for reading: No such file or directory"},
      {{"info", folder}, 1, "Is a directory"},
      {{"load", missing, TempPath("out.pam")}, 1, "No such file or directory"},
      {{"save", TempPath("missing.ppm"), iff}, 1, "cannot open the file for reading: No such file or directory"},
      {{"save", image, folder + "/no/such/out.iff"}, 1, "cannot open the file for writing: No such file or directory"},
      {{"load", iff, folder + "/no/such/out.pam"}, 1, "cannot open the file for writing: No such file or directory"},
      {{"save", text, iff}, 1, "not a PNG, PAM or PNM image"},
      // Plain samples above maxval are refused where they are, as netpbm refuses them.
      {{"save", WriteText("over.pgm", "P2\n3 2\n255\n1 2 3\n4 300 6\n"), iff}, 1,
       "over.pgm: sample 300 at row 2, column 2 is above the maxval 255"},
      {{"save", WriteText("over.ppm", "P3\n2 2\n15\n0 0 0 1 1 1\n2 2 2 3 16 3\n"), iff}, 1,
       "over.ppm: sample 16 at row 2, column 2 is above the maxval 15"},
      {{"save", png, iff}, 1, HavePng() ? "bad PNG file" : "PNG is not supported in this build"},
  };
  // Text is matched as a part of the output because paths and system messages vary. A failure must
  // also print exactly one line, so usage text dumped after an error would fail here.
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_NE(run.output.find(c.text), std::string::npos) << run.output;
    if (c.status != 0) {
      EXPECT_EQ(Lines(run.output), 1) << run.output;
    }
  }

#if !defined(_WIN32)
  // Root reads every file, so root sees the refusal as another user.
  const bool root = geteuid() == 0;
  // Root switches to an unprivileged user and group through setpriv. For anyone else the prefix is
  // empty, and the same command lines serve both.
  const std::string asUser = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  // That user must reach the tool and the scratch folder at all.
  if (RunShell(asUser + ToolCommand({"info", iff}) + " >/dev/null 2>&1").status == 0) {
    std::string locked = Save("locked.iff", ReadFile(iff));
    // Mode 0 takes the right to read from the owner as well, which is what a run by an ordinary
    // user needs, since that user owns the copy.
    chmod(locked.c_str(), 0);
    ToolRun run = RunShell(asUser + ToolCommand({"info", locked}) + " 2>&1");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("cannot open the file for reading: Permission denied"), std::string::npos) << run.output;
  }
#endif

  // "--" ends the options: a file whose name starts with a dash.
  const std::string dashed = "-cli-dashed.iff";
  // The dash must be the first character of the argument. A path with its folder in front would
  // not begin with one, so the commands below change into the folder and give the bare name.
  const std::string folderOfTemp = iff.substr(0, iff.find_last_of('/'));
  WriteFile(folderOfTemp + "/" + dashed, ReadFile(iff));
  ToolRun run = RunShell("cd " + ShellQuoted(folderOfTemp) + " && " + ToolCommand({"info", "--", dashed}) + " 2>&1");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("file=\"" + dashed + "\""), std::string::npos) << run.output;
  // The same name without "--" is read as an option and ends as a usage error, although the file
  // exists.
  run = RunShell("cd " + ShellQuoted(folderOfTemp) + " && " + ToolCommand({"info", dashed}) + " 2>&1");
  EXPECT_EQ(run.status, 2) << run.output;

  // Common options go before or after the command.
  EXPECT_EQ(RunTool({"--quiet", "info", iff}).status, 0);
  ToolRun verbose = RunTool({"save", image, iff, "--verbose"});
  EXPECT_EQ(verbose.status, 0);
  // The image holds three colours, and 2 bits is the least that can number them.
  EXPECT_NE(verbose.output.find("saved 4 x 2 at 2 bits"), std::string::npos) << verbose.output;
}

TEST(ToolCli, StandardInputInEveryCommandCheckedByFfmpeg) {
  NEED_TOOL();
  if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  // The temporary copies of standard input go to a folder of their own, to see them go.
  std::string spool = TempPath("spool");
  ASSERT_EQ(RunShell("rm -rf " + ShellQuoted(spool) + " && mkdir " + ShellQuoted(spool)).status, 0);
  // Put directly before the tool in each pipeline, so the setting reaches the tool and not the
  // ffmpeg or cat that feeds it.
  const std::string env = "TMPDIR=" + ShellQuoted(spool) + " ";
  // -A lists names that begin with a dot too, so a hidden temporary file would also be seen.
  auto spoolEmpty = [&] { return RunShell("ls -A " + ShellQuoted(spool)).output.empty(); };

  const std::string source = "ffmpeg -v error -f lavfi -i testsrc2=size=64x48 -frames:v 1 ";
  const Bytes expected = AsBytes(RunShell(source + "-f rawvideo -pix_fmt rgb24 -").output);
  // 64 x 48 pixels of 3 bytes are 9216. Without this check a failed ffmpeg would leave `expected`
  // empty, and another empty result would then compare equal to it.
  ASSERT_EQ(expected.size(), 64u * 48 * 3);

  // A PPM from a pipe becomes a page that FFmpeg decodes to the same colours.
  std::string iff = TempPath("piped.iff");
  // A shell gives a pipeline the status of its last command, so save.status is the tool's own.
  ToolRun save = RunShell(source + "-f image2pipe -vcodec ppm - | " + env + ToolCommand({"save", "-", iff}) + " 2>&1");
  ASSERT_EQ(save.status, 0) << save.output;
  EXPECT_EQ(FfmpegFrames(iff), expected);

  // An ILBM file from a pipe, described and loaded.
  ToolRun info = RunShell("cat " + ShellQuoted(iff) + " | " + env + ToolCommand({"info", "-"}) + " 2>&1");
  EXPECT_EQ(info.status, 0) << info.output;
  EXPECT_NE(info.output.find("file=\"-\" format=single page=1 pages=1 width=64 height=48"), std::string::npos)
      << info.output;
  std::string back = TempPath("back.pam");
  ToolRun load = RunShell("cat " + ShellQuoted(iff) + " | " + env + ToolCommand({"load", "-", back}) + " 2>&1");
  ASSERT_EQ(load.status, 0) << load.output;
  Image image;
  ASSERT_TRUE(ReadsImage(back, &image));
  EXPECT_EQ(ColoursOf(image), expected);

  // An ILBM page from a pipe saved into another file, and a page of a multi-page file.
  std::string copy = TempPath("copy.iff");
  // Standard input is the file itself here, not a pipe, so both kinds of input are covered.
  ToolRun resave = RunShell(env + ToolCommand({"save", "-", copy}) + " < " + ShellQuoted(iff) + " 2>&1");
  ASSERT_EQ(resave.status, 0) << resave.output;
  EXPECT_EQ(LoadedColours(copy), expected);
  std::string multi = MultiPageFile("pipe-multi.iff", {5, 6});
  // Counting from the end needs the number of pages, so this shows that a multi-page file on
  // standard input is read as a whole. The last page is the one 6 wide.
  ToolRun second = RunShell(env + ToolCommand({"load", "-", back, "--page", "-1"}) + " < " + ShellQuoted(multi) + " 2>&1");
  ASSERT_EQ(second.status, 0) << second.output;
  ASSERT_TRUE(ReadsImage(back, &image));
  EXPECT_EQ(image.width, 6u);
  EXPECT_TRUE(spoolEmpty());

  // Failures leave no copy behind either.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"load", "-", back}, {"info", "-"}, {"save", "-", copy}}) {
    SCOPED_TRACE(Joined(args));
    // The text is no image of any kind, so all three commands fail after taking standard input.
    // The message says "standard input" in place of a file name.
    ToolRun run = RunShell("echo 'not an image' | " + env + ToolCommand(args) + " 2>&1");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(Lines(run.output), 1) << run.output;
    EXPECT_NE(run.output.find("ilbm: standard input: "), std::string::npos) << run.output;
    EXPECT_TRUE(spoolEmpty());
  }
}

// The 8-bit value of a sample of the given maxval.
uint8_t Scaled(uint32_t v, uint32_t maxval) { return static_cast<uint8_t>(std::lround(v * 255.0 / maxval)); }

// Each input is saved as an ILBM page and loaded back, then compared with colours worked out by
// hand or by Scaled, which rounds to the nearest value: 500 of 1000 is 127.5 and becomes 128.
TEST(ToolCli, EveryNetpbmFormIsReadByContent) {
  NEED_TOOL();
  const uint8_t W = 255, K = 0;
  // Grey values of a 3 x 2 image, for the grey and bitmap forms.
  auto grey = [](std::initializer_list<uint8_t> values) {
    // Repeats each grey value as red, green and blue, the form LoadedColours returns.
    Bytes rgb;
    for (uint8_t v : values) rgb.insert(rgb.end(), {v, v, v});
    return rgb;
  };
  // A 1 is black in PBM, so the row 0 1 0 is white, black, white. In the binary form bits run from
  // the high end and each row starts a new byte: 0x40 begins 010 and 0xC0 begins 110.
  const Bytes bitmap = grey({W, K, W, K, K, W});  // 0 1 0 / 1 1 0
  // The forms differ in header comments, line breaks and maxval. With maxval 15 a sample of 5
  // gives 5 x 255 / 15 = 85. Above 255 a sample takes two bytes, high byte first: 0x7F80 is 32640,
  // and divided by 257 it rounds to 127, while 0x807F rounds to 128.
  const struct {
    const char* name;  // the name says nothing of the content: all are read by content
    std::string file;
    Bytes rgb;
  } cases[] = {
      {"p1.img", "P1\n# a comment\n3 2\n0 1 0\n1 1 0\n", bitmap},
      {"p1-packed.img", "P1 3 2 010110", bitmap},
      {"p4.img", Raw("P4\n3 2\n\x40\xC0"), bitmap},
      {"p2-15.img", "P2\n3 2 15\n0 5 15\n7 8 1\n", grey({0, 85, 255, 119, 136, 17})},
      {"p2-1000.img", "P2\n# width\n3\n# height\n2\n1000\n0 1 999 500 250 1000\n",
       grey({0, Scaled(1, 1000), Scaled(999, 1000), Scaled(500, 1000), Scaled(250, 1000), 255})},
      {"p5-255.img", Raw("P5\n3 2\n255\n\x00\x10\x20\x30\x40\xFF"), grey({0, 16, 32, 48, 64, 255})},
      {"p5-65535.img", Raw("P5 3 2 65535\n\x00\x00\x80\x80\x7F\x80\x80\x7F\x01\x01\xFF\xFF"),
       grey({0, Scaled(0x8080, 65535), Scaled(0x7F80, 65535), Scaled(0x807F, 65535), 1, 255})},
      {"p3-255.img", "P3\n3 2\n255\n1 2 3  4 5 6  7 8 9\n10 11 12 13 14 15 16 17 18\n",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}},
      {"p3-7.img", "P3 3 2 7 0 1 2 3 4 5 6 7 0 1 2 3 4 5 6 7 7 7",
       {0, 36, 73, 109, 146, 182, 219, 255, 0, 36, 73, 109, 146, 182, 219, 255, 255, 255}},
      {"p6-255.img", Raw("P6\n3 2\n255\n") + Raw("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10\x11\x12"),
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}},
      {"p6-1023.img", Raw("P6\n1 1\n1023\n\x03\xFF\x02\x00\x00\x01"),
       {255, Scaled(512, 1023), Scaled(1, 1023)}},
      {"p7-rgb.img", Raw("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n\x01\x02\x03\x04\x05\x06"),
       {1, 2, 3, 4, 5, 6}},
      {"p7-grey.img", Raw("P7\nWIDTH 3\nHEIGHT 1\nDEPTH 1\nMAXVAL 3\nTUPLTYPE GRAYSCALE\nENDHDR\n\x00\x01\x03"),
       grey({0, 85, 255})},
      // In PAM, unlike PBM, 1 is white.
      {"p7-bw.img", Raw("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n\x00\x01"),
       grey({0, 255})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string in = WriteText(c.name, c.file);
    std::string iff = TempPath("netpbm.iff");
    ToolRun run = RunTool({"save", in, iff});
    ASSERT_EQ(run.status, 0) << run.output;
    // A save that works says nothing, not even for an unusual form.
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(LoadedColours(iff), c.rgb);
  }
}

TEST(ToolCli, SixteenBitPngAndPnmRoundTheSameWay) {
  NEED_TOOL();
  if (!HavePng()) GTEST_SKIP() << "built without PNG";
  if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  // Values on either side of each rounding boundary, v = 257k + 128 (down) and 257k + 129 (up).
  Bytes samples;
  Bytes expected;
  // Each k gives three samples, which fill one pixel, so 24 values of k make the 24 x 1 image of
  // the header below.
  for (uint32_t k = 0; k < 24; ++k) {
    // 65535 / 255 is 257, so dividing by 257 gives the 8-bit value. For k = 1 that is 385 to 1
    // (1.498), 386 to 2 (1.502) and 257 to 1 exactly. Cutting off the low byte would turn 386 into
    // 1 and fail.
    for (uint32_t v : {257 * k + 128, 257 * k + 129, 257 * k}) {
      samples.push_back(static_cast<uint8_t>(v >> 8));
      samples.push_back(static_cast<uint8_t>(v));
      expected.push_back(Scaled(v, 65535));
    }
  }
  Bytes pnm = AsBytes("P6\n24 1\n65535\n");
  pnm.insert(pnm.end(), samples.begin(), samples.end());
  std::string ppm = Save("deep.ppm", pnm);
  std::string png = TempPath("deep.png");
  // rgb48be keeps 16 bits a channel, so FFmpeg does no rounding of its own and the PNG holds the
  // samples of the PPM.
  ASSERT_EQ(RunShell("ffmpeg -v error -y -i " + ShellQuoted(ppm) + " -pix_fmt rgb48be " + ShellQuoted(png)).status, 0);
  for (const std::string& in : {ppm, png}) {
    SCOPED_TRACE(in);
    std::string iff = TempPath("deep.iff");
    ASSERT_EQ(RunTool({"save", in, iff, "--24"}).status, 0);
    EXPECT_EQ(LoadedColours(iff), expected);
  }
}

// The depth is the least that can number the colours in use: 1 colour takes 1 bit, 3 take 2, 16
// take 4 and 256 take 8. The 257th is more than a palette page holds, and the page turns to 24
// bits.
TEST(ToolCli, PalettesAreSizedToTheColoursUsed) {
  NEED_TOOL();
  // The whole table is built before the loop starts, so the input files all exist by then. A name
  // that occurs twice must therefore be written with the same content each time, as sixteen.ppm,
  // four.ppm and c257.ppm are.
  const struct {
    std::string name;
    std::string file;
    std::vector<std::string> options;
    std::string bits;  // as info reports it; empty: the save fails (or reduces the colours)
  } cases[] = {
      {"one colour", WritePpm("one.ppm", 5, 3, ColourCycle(1, 15)), {}, "1"},
      {"1-bit PBM", WriteText("bits.pbm", "P1 4 2 0110 1001"), {}, "1"},
      {"4-colour RGB", WritePpm("four.ppm", 9, 2, ColourCycle(4, 18)), {}, "2"},
      {"16-colour RGB", WritePpm("sixteen.ppm", 40, 3, ColourCycle(16, 120)), {}, "4"},
      {"3 greys", WriteText("three.pgm", "P2 3 1 2 0 1 2"), {}, "2"},
      {"256 greys", WriteText("greys.pgm", [] {
         // All 256 grey levels, from white down to black, so that the full 8 bits are needed.
         std::string t = "P2 256 1 255";
         for (int i = 0; i < 256; ++i) t += " " + std::to_string(255 - i);
         return t;
       }()), {}, "8"},
      {"256 colours", WritePpm("c256.ppm", 256, 2, ColourCycle(256, 512)), {}, "8"},
      {"257 colours", WritePpm("c257.ppm", 257, 2, ColourCycle(257, 514)), {}, "24"},
      {"--depth 6", WritePpm("sixteen.ppm", 40, 3, ColourCycle(16, 120)), {"--depth", "6"}, "6"},
      {"--depth 24", WritePpm("four.ppm", 9, 2, ColourCycle(4, 18)), {"--depth", "24"}, "24"},
      {"--24", WritePpm("four.ppm", 9, 2, ColourCycle(4, 18)), {"--24"}, "24"},
      {"--depth too small", WritePpm("sixteen.ppm", 40, 3, ColourCycle(16, 120)), {"--depth", "3"}, ""},
      {"--depth for 257", WritePpm("c257.ppm", 257, 2, ColourCycle(257, 514)), {"--depth", "8"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string iff = TempPath("sized.iff");
    std::vector<std::string> args = {"save", c.file, iff};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ToolRun run = RunTool(args);
    // These cases ask for fewer bits than the colours need. What happens depends on the build:
    // with the quantiser the save succeeds and says that it reduced the colours, without it the
    // save is refused in one line and writes no file.
    if (c.bits.empty()) {
#if ILBM_WITH_QUANTISER
      // The colours are reduced to what the depth holds (test_tool_colours: how well).
      EXPECT_EQ(run.status, 0) << run.output;
      EXPECT_NE(run.output.find("colours reduced"), std::string::npos) << run.output;
      continue;
#endif
      EXPECT_EQ(run.status, 1) << run.output;
      EXPECT_EQ(Lines(run.output), 1) << run.output;
      EXPECT_FALSE(FileExists(iff));
      continue;
    }
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(InfoField(iff, "bits"), c.bits);
    // The expected colours come from reading the input file directly, so the check covers the way
    // into the ILBM page as well as the way back.
    Image original;
    ASSERT_TRUE(ReadsImage(c.file, &original));
    EXPECT_EQ(LoadedColours(iff), ColoursOf(original));
  }

  // 16 colours: as small as netpbm's own conversion makes it.
  std::string sixteen = WritePpm("sixteen.ppm", 40, 3, ColourCycle(16, 120));
  // Runs where netpbm is installed. The 64 bytes of leeway leave room for small differences in
  // layout between two writers.
  if (HaveProgram("ppmtoilbm")) {
    std::string ours = TempPath("ours.iff");
    std::string theirs = TempPath("theirs.iff");
    ASSERT_EQ(RunTool({"save", sixteen, ours}).status, 0);
    ASSERT_EQ(RunShell("ppmtoilbm " + ShellQuoted(sixteen) + " > " + ShellQuoted(theirs) + " 2>/dev/null").status, 0);
    EXPECT_LE(ReadFile(ours).size(), ReadFile(theirs).size() + 64);
  }

  // A plain return, not a skip: the checks above have run and should count. What follows compares
  // palettes and indices, for which the page is loaded as a PNG.
  if (!HavePng()) return;
  // The palette in order of first appearance in raster order, whatever the colours.
  std::string iff = TempPath("order.iff");
  // Grey 9 comes first, then (200, 100, 0), then black, so they get the indices 0, 1 and 2 and the
  // row reads 0 1 0 2 1. Sorting by brightness or by use would number them otherwise. Three
  // colours need 2 bits, which is why the palette read back has 4 entries.
  const Bytes order = {9, 9, 9, 200, 100, 0, 9, 9, 9, 0, 0, 0, 200, 100, 0};
  ASSERT_EQ(RunTool({"save", WritePpm("order.ppm", 5, 1, order), iff}).status, 0);
  std::string png = TempPath("order.png");
  Image loaded;
  ASSERT_TRUE(ToolLoads(iff, png, &loaded));
  EXPECT_EQ(loaded.pixels, Bytes({0, 1, 0, 2, 1}));
  ASSERT_EQ(loaded.palette.size(), 4u);
  EXPECT_EQ(loaded.palette[1].red, 200);
  EXPECT_EQ(loaded.palette[2].red, 0);

  // A palette image keeps its indices, at the depth of its largest index used.
  Image indexed = MakeIndexed(20, 3, 8, 6, 3);
  // The palette is filled up to 256 entries with one repeated colour. A depth taken from the size
  // of the palette would be 8, but the indices used fit in 3 bits.
  indexed.palette.resize(256, Rgb{1, 2, 3});
  std::string in = TempPath("indexed.png");
  ASSERT_TRUE(WritesImage(in, indexed));
  ASSERT_EQ(RunTool({"save", in, iff}).status, 0);
  EXPECT_EQ(InfoField(iff, "bits"), "3");
  ASSERT_TRUE(ToolLoads(iff, png, &loaded));
  // Indices are compared, not colours: renumbering the palette would keep the look of the image
  // and still fail here.
  EXPECT_EQ(loaded.pixels, indexed.pixels);
}

TEST(ToolCli, DroppedAlphaIsNotedOnce) {
  NEED_TOOL();
  // Two pixels, the first opaque and the second with the given alpha, so a single pixel decides
  // whether there is transparency to drop.
  auto pam = [](uint8_t alpha) {
    return Raw("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n") +
           Raw("\x01\x02\x03\xFF\x04\x05\x06") + std::string(1, static_cast<char>(alpha));
  };
  std::string clear = WriteText("clear.pam", pam(0x80));
  std::string opaque = WriteText("opaque.pam", pam(0xFF));
  std::string iff = TempPath("alpha.iff");
  ToolRun run = RunTool({"save", clear, iff});
  EXPECT_EQ(run.status, 0);
  // Compared as a whole, so the note has to appear exactly once and with nothing beside it.
  EXPECT_EQ(run.output, "ilbm: " + clear + ": transparency dropped: the page keeps the colours only\n");
  EXPECT_EQ(LoadedColours(iff), Bytes({1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(RunTool({"save", clear, iff, "--quiet"}).output, "");
  // An alpha channel that is opaque throughout loses nothing when dropped, so no note is due.
  EXPECT_EQ(RunTool({"save", opaque, iff}).output, "");
}

// The file has two pages, so 3 and -3 are the first numbers past either end. --insert has one
// place more, after the last page: it takes 1 to 3 and -1 to -3, and -4 is its first bad number.
TEST(ToolCli, PageNumbersMeanTheSameInEveryCommand) {
  NEED_TOOL();
  std::string two = MultiPageFile("two.iff", {11, 12});
  const Bytes before = ReadFile(two);
  std::string out = TempPath("range.pam");
  std::string image = WritePpm("image.ppm", 13, 2, ColourCycle(3, 26));
  const struct {
    std::vector<std::string> args;
    std::string text;  // after "ilbm: FILE: ", FILE the ILBM file of the command
  } past[] = {
      {{"info", two, "--page", "3"}, "no page 3: the file has 2 pages"},
      {{"info", two, "--page", "-3"}, "no page -3: the file has 2 pages"},
      {{"load", two, out, "--page", "3"}, "no page 3: the file has 2 pages"},
      {{"load", two, out, "--page", "-3"}, "no page -3: the file has 2 pages"},
      {{"delete", two, "--page", "3"}, "no page 3: the file has 2 pages"},
      {{"delete", two, "--page", "-3"}, "no page -3: the file has 2 pages"},
      {{"save", two, out + ".iff", "--from-page", "3"}, "no page 3: the file has 2 pages"},
      {{"save", image, two, "--insert", "--page", "-4"}, "no page -4: the file has 2 pages; --insert takes 1 to 3 (the end)"},
      {{"save", image, two, "--replace", "--page", "-3"}, "no page -3: the file has 2 pages"},
  };
  for (const auto& c : past) {
    SCOPED_TRACE(Joined(c.args));
    ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.status, 1) << run.output;
    // The message names the ILBM file, which is the second operand when an image is saved into it
    // and the first in the other commands.
    const std::string& file = c.args[0] == "save" && c.args[1] == image ? c.args[2] : c.args[1];
    EXPECT_EQ(run.output, "ilbm: " + file + ": " + c.text + "\n");
  }
  // The refused edits must not have touched the file, and the refused loads must not have started
  // an output.
  EXPECT_EQ(ReadFile(two), before);
  EXPECT_FALSE(FileExists(out));

  // Negative numbers count from the end in every command.
  EXPECT_EQ(InfoField(two, "width", "-2"), "11");
  EXPECT_EQ(InfoField(two, "width", "-1"), "12");
  Image page;
  ASSERT_TRUE(ToolLoads(two, out, &page, {"--page", "-2"}));
  EXPECT_EQ(page.width, 11u);
  std::string copy = TempPath("copy.iff");
  ASSERT_EQ(RunTool({"save", two, copy, "--from-page", "-1"}).status, 0);
  EXPECT_EQ(InfoField(copy, "width"), "12");

  // Each step works on the pages the step before it left, so the order of the rows matters. For
  // --insert a negative number is the place the new page will have: -2 on 11 12 13 puts 14 last
  // but one, giving 11 12 14 13. For --replace and delete it names a page already there.
  const struct {
    std::vector<std::string> args;  // after "save IMAGE FILE" or "delete FILE"
    uint32_t width;                 // the page saved; 0 for a deletion
    std::vector<int> pages;
  } steps[] = {
      {{"--insert", "--page", "-1"}, 13, {11, 12, 13}},  // -1: the new page is the last
      {{"--insert", "--page", "-2"}, 14, {11, 12, 14, 13}},
      {{"--insert", "--page", "-5"}, 15, {15, 11, 12, 14, 13}},
      {{"--replace", "--page", "-1"}, 16, {15, 11, 12, 14, 16}},
      {{"--replace", "--page", "-5"}, 17, {17, 11, 12, 14, 16}},
      {{"--page", "-2"}, 0, {17, 11, 12, 16}},
      {{"--page", "-4"}, 0, {11, 12, 16}},
  };
  for (const auto& s : steps) {
    // Width 0 marks a deletion, which needs no image. The widths saved all differ, so the list of
    // widths shows both which pages are there and their order.
    std::vector<std::string> args =
        s.width ? std::vector<std::string>{"save", WritePpm("step.ppm", s.width, 2, ColourCycle(3, s.width * 2)), two}
                : std::vector<std::string>{"delete", two};
    args.insert(args.end(), s.args.begin(), s.args.end());
    SCOPED_TRACE(Joined(args));
    ToolRun run = RunTool(args);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(PageWidths(two), s.pages);
  }
}

TEST(ToolCli, LoadAllWritesEveryPage) {
  NEED_TOOL();
  // Page p is 20 + p wide, so the width of each output proves which page it holds.
  std::string three = MultiPageFile("three.iff", {21, 22, 23});
  for (const std::string pattern : {"all-%d.pam", "all-%03d.pam"}) {
    SCOPED_TRACE(pattern);
    std::string out = TempPath(pattern);
    ToolRun run = RunTool({"load", three, out, "--all"});
    ASSERT_EQ(run.status, 0) << run.output;
    for (int p = 1; p <= 3; ++p) {
      char number[8];
      // Repeats the tool's own expansion of the pattern: page 2 is "2" with %d and "002" with
      // %03d.
      std::snprintf(number, sizeof number, pattern.find("%03d") != std::string::npos ? "%03d" : "%d", p);
      std::string name = out.substr(0, out.find('%')) + number + ".pam";
      Image image;
      ASSERT_TRUE(ReadsImage(name, &image));
      EXPECT_EQ(image.width, uint32_t(20 + p));
    }
  }
  // Two places for the page number are a usage error, status 2, not a failure while writing.
  ToolRun twice = RunTool({"load", three, TempPath("%d-%d.pam"), "--all"});
  EXPECT_EQ(twice.status, 2) << twice.output;
}

TEST(ToolCli, InfoForScripts) {
  NEED_TOOL();
  std::string plain = MultiPageFile("plain.iff", {31, 32});
  // A name with a blank and a quote in it.
  std::string odd = TempPath("odd \"name\".iff");
  // The tool makes the file under a plain name and its bytes are then written under the odd one,
  // so that info is the command tested with the quote and the blank.
  WriteFile(odd, ReadFile(MultiPageFile("odd-source.iff", {33})));
  std::string missing = TempPath("missing.iff");

  // The file that cannot be opened stands in the middle: the pages of the file after it must still
  // be described, and the exit status must still be 1.
  ToolRun run = RunTool({"info", "--all", plain, missing, odd});
  EXPECT_EQ(run.status, 1);
  // Pages on standard output in order; the failure on standard error, wherever it falls.
  std::vector<std::string> pages;
  int errors = 0;
  // The output read here holds both streams, so each line is sorted by how it begins and not by
  // where it stands.
  for (size_t at = 0, end; (end = run.output.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = run.output.substr(at, end - at);
    if (line.rfind("file=", 0) == 0) pages.push_back(line);
    else errors += line.rfind("ilbm: " + missing + ": cannot open", 0) == 0;
  }
  EXPECT_EQ(errors, 1) << run.output;
  ASSERT_EQ(pages.size(), 3u) << run.output;
  EXPECT_EQ(PlainValue(pages[0], "file"), plain);
  EXPECT_EQ(PlainValue(pages[1], "page"), "2");
  EXPECT_EQ(PlainValue(pages[1], "compression"), "Run Length");
  EXPECT_EQ(PlainValue(pages[2], "file"), odd);
  EXPECT_EQ(PlainValue(pages[2], "width"), "33");

  if (!HaveProgram("python3")) GTEST_SKIP() << "no python3 to read the JSON back";
  // Python stops with an error on bad JSON or on a key that is not there, and as the last command
  // of the pipeline it sets the status checked below. Each page gives one line, its values joined
  // by "|".
  const std::string reader =
      "python3 -c 'import json,sys\n"
      "for p in json.load(sys.stdin):\n"
      "  print(\"|\".join(str(p[k]) for k in (\"file\",\"format\",\"page\",\"pages\",\"width\",\"height\","
      "\"bits\",\"colors\",\"compression\",\"image_bytes\",\"format_code\",\"row_order\",\"color_order\")))'";
  ToolRun json = RunShell(ToolCommand({"info", "--json", "--all", plain, odd}) + " | " + reader);
  ASSERT_EQ(json.status, 0) << json.output;
  // Holds the fields the three pages share, from bits to compression. The number after it is
  // image_bytes: rows are padded to 16 bits, so widths 31 and 32 both take 4 bytes a row, and 4 x
  // 2 planes x 2 rows are 16. Width 33 needs 6 bytes a row, which gives 24.
  const std::string tail = "|2|palette|Run Length|";
  EXPECT_EQ(json.output, plain + "|multi|1|2|31|2" + tail + "16|112|1|0\n" +
                         plain + "|multi|2|2|32|2" + tail + "16|112|1|0\n" +
                         odd + "|multi|1|1|33|2" + tail + "24|112|1|0\n");
  // No page at all is still a JSON document.
  EXPECT_EQ(RunShell(ToolCommand({"info", "--json", missing}) + " 2>/dev/null | " + reader).status, 0);
}

TEST(ToolCli, ASinglePageFileBecomesMultiPageKeepingItsPage) {
  NEED_TOOL();
  std::string first = WritePpm("first.ppm", 41, 3, ColourCycle(5, 123));
  // There are just 84 pixels, so 84 of the 300 colours appear.
  std::string second = WritePpm("second.ppm", 42, 2, ColourCycle(300, 84));
  const struct {
    std::vector<std::string> options;
    std::vector<int> widths;
    // 0 says that the old page was replaced, so nothing of it is looked for.
    int keptAs;  // the page that holds the old single page
  } cases[] = {
      {{"--multi"}, {41, 42}, 1},
      {{"--insert", "--page", "1"}, {42, 41}, 2},
      {{"--replace", "--page", "1"}, {42}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.options));
    std::string file = TempPath("grown.iff");
    // Each case starts again from a single-page file, since the case before it left a multi-page
    // one.
    ASSERT_EQ(RunTool({"save", first, file}).status, 0);
    const Bytes single = ReadFile(file);
    std::vector<std::string> args = {"save", second, file};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ToolRun run = RunTool(args);
    ASSERT_EQ(run.status, 0) << run.output;
    // The file becomes multi-page even when --replace leaves it with one page.
    EXPECT_EQ(InfoField(file, "format"), "multi");
    EXPECT_EQ(PageWidths(file), c.widths);
    const Bytes multi = ReadFile(file);
    ASSERT_GE(multi.size(), 12u);
    // An IFF group starts with its four-letter kind, a 4-byte size and the type of its contents,
    // so the first member begins at byte 12.
    EXPECT_EQ(Bytes(multi.begin(), multi.begin() + 4), AsBytes("CAT "));
    EXPECT_EQ(Bytes(multi.begin() + 8, multi.begin() + 12), AsBytes("ILBM"));
    // The offset is known only when the old page comes first. Behind the new page it would depend
    // on that page's length, so there the colours alone are compared.
    if (c.keptAs == 1) {
      // Byte for byte the first member of the new file.
      ASSERT_GE(multi.size(), 12 + single.size());
      EXPECT_EQ(Bytes(multi.begin() + 12, multi.begin() + 12 + single.size()), single);
    }
    if (c.keptAs) {
      Image original;
      ASSERT_TRUE(ReadsImage(first, &original));
      EXPECT_EQ(LoadedColours(file, std::to_string(c.keptAs)), ColoursOf(original));
    }
  }
}

TEST(ToolCli, AnIlbmPageIsSavedAsItsPixelsAndPalette) {
  NEED_TOOL();
  std::string image = WritePpm("ten.ppm", 30, 4, ColourCycle(10, 120));
  std::string source = TempPath("source.iff");
  ASSERT_EQ(RunTool({"save", image, source}).status, 0);
  // Ten colours need 4 bits, the depth the copies below have to show again.
  ASSERT_EQ(InfoField(source, "bits"), "4");
  const Bytes colours = LoadedColours(source);
  std::string copy = TempPath("copy.iff");
  // --unpacked changes how the rows are stored. Depth and colours must come through as they were.
  ASSERT_EQ(RunTool({"save", source, copy, "--unpacked"}).status, 0);
  EXPECT_EQ(InfoField(copy, "bits"), "4");
  EXPECT_EQ(InfoField(copy, "compression"), "No Compression");
  EXPECT_EQ(LoadedColours(copy), colours);

  // A page of few planes keeps its depth even where its colours would fit fewer.
  iff::PageShape six;
  // All 64 entries that six planes can address are given a colour, so each index has one.
  six.planes = 6;
  six.cmapEntries = 64;
  std::string sixFile = Save("six.iff", iff::Page(six));
  ASSERT_EQ(RunTool({"save", sixFile, copy}).status, 0);
  EXPECT_EQ(InfoField(copy, "bits"), "6");
  EXPECT_EQ(LoadedColours(copy), LoadedColours(sixFile));

  // HAM pages become 24-bit colour.
  iff::PageShape ham;
  ham.width = 7;
  ham.planes = 6;
  // In a HAM page a pixel may change one channel of the pixel before it, so its values are not
  // palette indices and cannot be carried over as such. The copy holds the finished colours.
  ham.ham = true;
  std::string hamFile = Save("ham.iff", iff::Page(ham));
  ASSERT_EQ(RunTool({"save", hamFile, copy}).status, 0);
  EXPECT_EQ(InfoField(copy, "bits"), "24");
  EXPECT_EQ(LoadedColours(copy), LoadedColours(hamFile));

  // A page of a multi-page file, into another multi-page file.
  std::string multi = MultiPageFile("from.iff", {51, 52, 53});
  std::string target = MultiPageFile("into.iff", {61});
  // --from-page picks the page of the input and --multi adds it to the output, so 52 follows 61
  // and the other pages of the source stay behind.
  ASSERT_EQ(RunTool({"save", multi, target, "--multi", "--from-page", "2"}).status, 0);
  EXPECT_EQ(PageWidths(target), std::vector<int>({61, 52}));
  EXPECT_EQ(LoadedColours(target, "2"), LoadedColours(multi, "2"));
}

// save --from-page decodes the page twice (once to choose the depth and palette, once as it
// is saved): every kind of page comes out with the pixels it loads to, at its own depth (24
// bits where it is not a palette page), pages taller than the rows in flight between the
// two included. The command is run without a shell, so the Windows suite runs this too.
TEST(ToolCli, EveryKindOfPageIsCopiedToItsOwnPixels) {
  // The later pictures are copies of this one with some fields changed, so a change here reaches
  // planes5 and tall as well.
  forms::Picture masked;
  masked.width = 300;
  masked.height = 40;
  masked.planes = 8;
  masked.pattern = forms::Pattern::Noisy;
  masked.masked = true;
  forms::Picture planes5 = masked;
  planes5.planes = 5;
  planes5.masked = false;
  forms::Picture tall = planes5;
  tall.width = 1200;  // 1200-byte rows: 873 of them in flight, so a 1000-row page goes round
  tall.height = 1000;
  tall.planes = 3;
  forms::LinePicture pchg;
  pchg.picture.width = 40;
  pchg.picture.height = 24;
  forms::LinePicture sham = pchg;
  sham.chunk = forms::LineChunk::Sham;
  sham.picture.ham = true;
  sham.picture.planes = 6;
  colourforms::Picture colour;
  colour.width = 37;
  colour.height = 9;
  anim::Movie movie = anim::MovingPicture(40, 30, 5, 4, 5);
  struct Case {
    std::string name;
    Bytes file;
    std::string page;
  } cases[] = {
      {"masked.iff", forms::IlbmPage(masked), "1"},
      {"acbm.iff", forms::AcbmPage(planes5), "1"},
      {"pbm.iff", forms::PbmPage(planes5, true), "1"},
      {"vdat.iff", forms::VdatPage(planes5), "1"},
      {"tall.iff", forms::IlbmPage(tall), "1"},
      {"pchg.iff", forms::LinePalettePage(pchg), "1"},
      {"sham.iff", forms::LinePalettePage(sham), "1"},
      {"rgbn.iff", colourforms::RgbnPage(colour), "1"},
      {"rgb8.iff", colourforms::Rgb8Page(colour), "1"},
      {"deep.iff", colourforms::DeepPage(colour, "RGBA", 1).file, "1"},
      {"dcol.iff", colourforms::DcolPage(colour, 5, 6, 5, true), "1"},
      {"movie.anim", anim::AnimFile(movie), "3"},
  };
  // Copied to a vector because a page made by the tool, and the corpus files where they are
  // present, are added below.
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // A 24-bit page of 3600-byte rows, more of them than are in flight.
  const std::string wide = TempPath("copied-24.iff");
  // 5000 colours are far more than a palette holds, and --24 asks for true colour outright.
  ASSERT_EQ(RunTool({"save", WritePpm("copied-24.ppm", 1200, 700, ColourCycle(5000, 1200 * 700)), wide, "--24"}).status, 0);
  all.push_back(Case{"24 planes", ReadFile(wide), "1"});
  if (HaveCorpus()) {
    for (const char* name : {"zigimg/sample-ham.iff", "zigimg/sample-ham8.iff", "zigimg/sample-ehb.iff",
                             "zigimg/sample-ilbm-8bit-compressed.iff", "zigimg/sample-ilbm-4bit-compressed-atari.iff",
                             "zigimg/sample-8bit.acbm", "zigimg/sample-pbm.iff", "serenity/serenity-24bit.iff",
                             "serenity/brush-transparent-color.iff", "serenity/test-stencil.iff"})
      all.push_back(Case{name, ReadFile(CorpusPath(name)), "1"});
  }
  const std::string copy = TempPath("copied.iff");
  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    const std::string in = Save("copied-in.iff", c.file);
    // What the page should look like comes from a plain load, which decodes once. A save whose two
    // passes drift apart would show as a difference.
    const Bytes expected = LoadedColours(in, c.page);
    const std::string bits = InfoField(in, "bits", c.page);
    // Two loads that both gave nothing would compare equal, so an empty result must stop the test
    // here.
    ASSERT_FALSE(expected.empty());
    // Without this, the copy of the case before could pass for the result of this one.
    std::remove(copy.c_str());
    const ToolRun run = RunTool({"-q", "save", "--from-page", c.page, in, copy});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(LoadedColours(copy), expected);
    // atoi gives 0 for text that is not a number, and the range from 1 to 8 leaves that out.
    const int planes = std::atoi(bits.c_str());
    // Palette pages must keep their depth. A HAM page has few planes too, so the number of planes
    // cannot tell it from a palette page, and the case is recognised by its name instead.
    EXPECT_EQ(InfoField(copy, "bits"), planes >= 1 && planes <= 8 && c.name.find("ham") == std::string::npos &&
                                  c.name.find("sham") == std::string::npos
                              ? bits
                              : "24");
  }
  // A palette page at another depth: 24 bits through its palette, or more planes.
  const std::string five = Save("copied-five.iff", forms::IlbmPage(planes5));
  const Bytes expected = LoadedColours(five);
  // One five-plane page goes to 24 bits, where its palette has to be applied, and to 8 bits, where
  // its indices fit with planes to spare. The colours must be the same both times.
  for (const char* depth : {"--24", "8"}) {
    SCOPED_TRACE(depth);
    std::vector<std::string> args = {"save", five, copy};
    // "--24" is an option by itself, while "8" is the value of --depth.
    if (std::string(depth) == "--24") args.push_back(depth);
    else args.insert(args.end(), {"--depth", depth});
    ASSERT_EQ(RunTool(args).status, 0);
    EXPECT_EQ(LoadedColours(copy), expected);
    EXPECT_EQ(InfoField(copy, "bits"), std::string(depth) == "--24" ? "24" : depth);
  }
}


#if !defined(_WIN32)
TEST(ToolCli, AProgressBarOnlyOnATerminal) {
  NEED_TOOL();
  if (!HaveProgram("script")) GTEST_SKIP() << "no script(1) to give the tool a terminal";
  // Just big enough to show progress: 2048 x 2048 pixels.
  std::string big = TempPath("big.pam");
  ASSERT_TRUE(WritesImage(big, MakeRgb(2048, 2048, 7)));
  std::string iff = TempPath("big.iff");
  std::string out = TempPath("big-back.pam");
  // script runs the command on a terminal of its own: -c gives the command, -e passes its exit
  // status on, and -q leaves out script's own messages. The recording goes to /dev/null, and what
  // the tool drew comes back as script's output.
  auto onTerminal = [](const std::vector<std::string>& args) {
    return RunShell("script -qec " + ShellQuoted(ToolCommand(args)) + " /dev/null");
  };
  ToolRun save = onTerminal({"save", big, iff});
  EXPECT_EQ(save.status, 0) << save.output;
  EXPECT_NE(save.output.find("encoding ["), std::string::npos) << save.output;
  EXPECT_NE(save.output.find("100%"), std::string::npos) << save.output;
  ToolRun load = onTerminal({"load", iff, out});
  EXPECT_EQ(load.status, 0) << load.output;
  EXPECT_NE(load.output.find("decoding ["), std::string::npos) << load.output;
  // The percent sign stands for the bar: nothing else printed by these commands is expected to
  // hold one.
  EXPECT_EQ(onTerminal({"load", iff, out, "--quiet"}).output.find('%'), std::string::npos);

  // Not a terminal: nothing.
  ToolRun piped = RunTool({"load", iff, out});
  // RunTool collects the output without a terminal, so the same load that drew a bar above has to
  // stay silent.
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.output, "");
  // A small page shows none either.
  std::string small = WritePpm("small.ppm", 50, 50, ColourCycle(300, 2500));
  // 2500 pixels against the four million of the large page.
  EXPECT_EQ(onTerminal({"save", small, iff}).output.find('%'), std::string::npos);

  // The copy of a large multi-page file made for an edit shows its bytes (a clone would
  // copy nothing, so the copy is asked to move the bytes).
  std::string multi = TempPath("big-multi.iff");
  // Three large pages without packing give the file enough bytes for the copying to be seen.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(RunTool({"save", big, multi, "--multi", "--unpacked"}).status, 0);
  // The variable is set for script and inherited by the tool it starts. Inserting at page 1 moves
  // every page already in the file.
  ToolRun insert = RunShell("ILBM_COPY_METHOD=kernel-copy script -qec " +
                            ShellQuoted(ToolCommand({"save", small, multi, "--insert", "--page", "1"})) + " /dev/null");
  EXPECT_EQ(insert.status, 0) << insert.output;
  EXPECT_NE(insert.output.find("copying ["), std::string::npos) << insert.output;
  // The new page comes first and the three old ones follow, so the copy shown by the bar lost no
  // page.
  EXPECT_EQ(PageWidths(multi), (std::vector<int>{50, 2048, 2048, 2048}));
}
#endif

}  // namespace
