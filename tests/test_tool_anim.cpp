// The ilbm command on animations: info names the frames' form, operation and timing, and
// load --all writes every frame in one pass, each as load --page writes it; edits refuse them.
// The command is run without a shell, so the Windows suite runs these too.
#include "tests/support/anim_files.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_host.h"

using namespace testhost;

namespace {

// The path is passed to the command as one argument, so a name may hold a space, as "interleave
// 1.anim" does. A second call with the same name in the same place overwrites the first movie.
std::string WriteMovie(const std::string& name, const anim::Movie& movie) {
  std::string path = TempPath(name);
  WriteFile(path, anim::AnimFile(movie));
  return path;
}

// The expected bytes come from the command itself: each file written by --all is compared whole
// with what a separate --page run writes for the same frame. This proves that the two ways agree,
// not that the picture is right.
TEST(ToolAnim, LoadAllWritesEveryFrameAsLoadPageDoes) {
  anim::Movie palette = anim::MovingPicture(40, 30, 5, 7, 5);
  // The frames vector counts from 0 and --page from 1, so this palette belongs to page 5 and the
  // colours change partway through the seven frames.
  palette.frames[4].cmap = anim::CmapData(32, 4);
  // A width of 33 is no multiple of 16, so each plane row is padded to three 16-bit words (48
  // bits).
  anim::Movie ham = anim::MovingPicture(33, 12, 6, 5, 7, true);
  ham.ham = true;
  ham.frames[0].cmap = anim::CmapData(16, 0);
  ham.frames[2].cmap = anim::CmapData(16, 2);
  anim::Movie single = anim::MovingPicture(8, 4, 1, 4, 8);
  // With interleave 1 a delta applies to the frame just before it, where the usual 2 goes back two
  // frames.
  single.interleave = 1;
  struct Case {
    const char* name;
    const anim::Movie* movie;
    const char* extension;
  } cases[] = {{"palette", &palette, "pam"}, {"ham", &ham, "ppm"}, {"interleave 1", &single, "pam"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = WriteMovie(std::string(c.name) + ".anim", *c.movie);
    std::string pattern = TempPath(std::string(c.name) + "-%d.") + c.extension;
    ToolRun all = RunTool({"load", file, "--all", pattern});
    ASSERT_EQ(all.status, 0) << all.output;
    for (size_t k = 1; k <= c.movie->frames.size(); ++k) {
      SCOPED_TRACE("frame " + std::to_string(k));
      // One file name serves all frames of a movie, so it has to be compared before the next turn
      // overwrites it.
      std::string one = TempPath(std::string(c.name) + "-one." + c.extension);
      ToolRun page = RunTool({"load", file, "--page", std::to_string(k), one});
      ASSERT_EQ(page.status, 0) << page.output;
      std::string frame = pattern;
      // The 2 is the length of "%d": for k = 3, "ham-%d.ppm" becomes "ham-3.ppm", the name --all
      // is expected to have used.
      frame.replace(frame.find("%d"), 2, std::to_string(k));
      EXPECT_EQ(ReadFile(frame), ReadFile(one));
    }
  }
}

TEST(ToolAnim, InfoNamesTheAnimation) {
  anim::Movie movie = anim::MovingPicture(16, 8, 3, 3, 7, true);
  movie.frames[2].cmap = anim::CmapData(8, 2);
  std::string file = WriteMovie("info.anim", movie);
  ToolRun plain = RunTool({"info", file, "--all"});
  ASSERT_EQ(plain.status, 0) << plain.output;
  EXPECT_NE(plain.output.find("page=1 pages=3"), std::string::npos) << plain.output;
  EXPECT_NE(plain.output.find("form=ANIM "), std::string::npos) << plain.output;
  // The first frame is a whole picture, hence operation 0 beside the 7 of the deltas. The newline
  // in the pattern ends the number, so 70 would not match.
  EXPECT_NE(plain.output.find(" operation=0\n"), std::string::npos) << plain.output;
  EXPECT_NE(plain.output.find(" operation=7\n"), std::string::npos) << plain.output;
  EXPECT_NE(plain.output.find("compression=\"ANIM-7 Long Delta\""), std::string::npos) << plain.output;
  // Page 3 is frames[2], the one given its own palette above. The frame number in the timing rule
  // counts from 0, so its reltime is 1 + 2 mod 3 = 3.
  ToolRun json = RunTool({"info", file, "--page", "3", "--json"});
  ASSERT_EQ(json.status, 0) << json.output;
  // Frame k of the writer shows for 1 + k mod 3 sixtieths of a second.
  for (const char* field : {"\"form\": \"ANIM\"", "\"operation\": 7", "\"reltime\": 3", "\"interleave\": 2",
                            "\"frame_cmap\": true", "\"pages\": 3"}) {
    EXPECT_NE(json.output.find(field), std::string::npos) << field << "\n" << json.output;
  }
}

TEST(ToolAnim, ADamagedFrameStopsTheLoadThere) {
  anim::Movie movie = anim::MovingPicture(16, 8, 2, 5, 5);
  Bytes bytes = anim::AnimFile(movie);
  // The last DLTA's first plane pointer now points far past its chunk.
  size_t at = 0;
  // There is no break, so the last match wins. Offset 0 can stand for "not found" because the file
  // opens with another chunk's name.
  for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
    if (bytes[i] == 'D' && bytes[i + 1] == 'L' && bytes[i + 2] == 'T' && bytes[i + 3] == 'A') at = i;
  }
  ASSERT_NE(at, 0u);
  // The chunk's name and length take 8 bytes, so this is the top byte of a big-endian 32-bit
  // pointer, which becomes at least 0x7F000000.
  bytes[at + 8] = 0x7F;
  std::string file = TempPath("damaged.anim");
  WriteFile(file, bytes);
  std::string pattern = TempPath("damaged-%d.pam");
  // The 6 cuts off "%d.pam", so the pattern has to end in exactly that.
  auto frame = [&](int k) { return pattern.substr(0, pattern.size() - 6) + std::to_string(k) + ".pam"; };
  // Files left by an earlier run would make the existence checks below meaningless, so they are
  // removed first.
  for (int k = 1; k <= 5; ++k) std::remove(frame(k).c_str());
  ToolRun run = RunTool({"load", file, "--all", pattern});
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.find("page 5: frame 5 cannot be composed: the first frame's BODY, or a delta of a frame up to "
                            "it, is damaged"),
            std::string::npos)
      << run.output;
  // A failed frame gives a failing status, yet the frames before it stay on disk: the checks below
  // want 1 to 4 present and no file for 5.
  EXPECT_NE(run.output.find("1 of 5 frames not written (frame 5); the others were"), std::string::npos) << run.output;
  for (int k = 1; k <= 4; ++k) EXPECT_TRUE(FileExists(frame(k))) << k;
  EXPECT_FALSE(FileExists(frame(5)));
}

// An operation the module does not decode: info and load name the frame and its operation,
// and load --all writes the frames before it.
TEST(ToolAnim, AnOperationNotDecodedIsNamed) {
  Bytes bytes = anim::AnimFile(anim::MovingPicture(16, 8, 2, 4, 5));
  // The last frame's ANHD now says operation 2.
  size_t at = 0;
  for (size_t i = 0; i + 4 <= bytes.size(); ++i)
    if (bytes[i] == 'A' && bytes[i + 1] == 'N' && bytes[i + 2] == 'H' && bytes[i + 3] == 'D') at = i;
  ASSERT_NE(at, 0u);
  // The operation is the first data byte of ANHD, right after the 8 bytes of name and length. The
  // delta itself is left as it was.
  bytes[at + 8] = 2;
  std::string file = TempPath("operation-2.anim");
  WriteFile(file, bytes);
  // Both info and load have to give this same wording.
  const std::string words = "frame 4 uses ANIM operation 2, which is not supported";
  ToolRun info = RunTool({"info", file, "--page", "4"});
  EXPECT_NE(info.status, 0);
  EXPECT_NE(info.output.find(words), std::string::npos) << info.output;
  // Frame 3 comes before the changed header, so info on it still succeeds although the file holds
  // a frame that cannot be decoded.
  ToolRun first = RunTool({"info", file, "--page", "3"});
  EXPECT_EQ(first.status, 0) << first.output;
  std::string pattern = TempPath("operation-2-%d.pam");
  auto frame = [&](int k) { return pattern.substr(0, pattern.size() - 6) + std::to_string(k) + ".pam"; };
  for (int k = 1; k <= 4; ++k) std::remove(frame(k).c_str());
  ToolRun all = RunTool({"load", file, "--all", pattern});
  EXPECT_NE(all.status, 0);
  EXPECT_NE(all.output.find(words), std::string::npos) << all.output;
  for (int k = 1; k <= 3; ++k) EXPECT_TRUE(FileExists(frame(k))) << k;
  EXPECT_FALSE(FileExists(frame(4)));
}

}  // namespace

namespace {

// Edits that extend the file or delete a frame refuse an animation and say why, leaving it
// byte for byte; a save that starts the file afresh replaces it.
TEST(ToolAnim, EditsRefuseAnimations) {
  const Bytes movie = anim::AnimFile(anim::MovingPicture(16, 8, 4, 3, 5));
  std::string image = TempPath("frame.pam");
  std::string file = TempPath("edit.anim");
  WriteFile(file, movie);
  // The image to save is made from the animation itself, so this has to run before any of the
  // edits.
  ASSERT_EQ(RunTool({"load", file, "--page", "2", image}).status, 0);
  // The plain save is in the list too: without --fresh, even a save that names no page or mode is
  // refused.
  const std::vector<std::vector<std::string>> refused = {
      {"save", image, file, "--multi"},
      {"save", image, file, "--insert", "--page", "1"},
      {"save", image, file, "--replace", "--page", "3"},
      {"save", image, file},
      {"delete", file, "--page", "2"},
  };
  for (const std::vector<std::string>& arguments : refused) {
    SCOPED_TRACE(arguments[0] + " " + arguments.back());
    ToolRun run = RunTool(arguments);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find("an animation's frames cannot be edited; load them with --all"), std::string::npos)
        << run.output;
    // The file is not rewritten between these cases, so an edit that did change it would make the
    // later ones fail as well.
    EXPECT_EQ(ReadFile(file), movie);
  }
  struct Fresh {
    std::vector<std::string> arguments;
    const char* format;
  } fresh[] = {{{"save", image, file, "--fresh"}, "format=single"}, {{"save", image, file, "--multi", "--fresh"}, "format=multi"}};
  for (const Fresh& f : fresh) {
    // Both argument lists end in --fresh, so the expected format is added to tell the two cases
    // apart.
    SCOPED_TRACE(f.arguments.back() + " " + f.format);
    // The case before has replaced the animation, so it is put back for each save to start from.
    WriteFile(file, movie);
    ToolRun run = RunTool(f.arguments);
    ASSERT_EQ(run.status, 0) << run.output;
    ToolRun info = RunTool({"info", file});
    EXPECT_NE(info.output.find(f.format), std::string::npos) << info.output;
    // The space after the 1 keeps "pages=10" or more from matching.
    EXPECT_NE(info.output.find("pages=1 "), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("form=ILBM"), std::string::npos) << info.output;
  }
}

}  // namespace
