// ilbm load FILE OUT.apng --all: every frame of an animation in one animated PNG, each
// frame as load --all writes it to a PNG of its own and as FFmpeg decodes the animation,
// shown for its ANHD time. The command is run without a shell, so the Windows suite runs
// these too; FFmpeg is asked where there is one.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/imageio/image_io.h"
#include "tests/support/anim_files.h"
#include "tests/support/apng_frames.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_host.h"
#include "tests/support/tool_images.h"

using namespace testhost;

namespace {

#if !defined(_WIN32)
// Each frame's duration in seconds as ffprobe reads the packets, to the millisecond.
std::vector<long> FfprobeMilliseconds(const std::string& path, const char* demuxer) {
  const ToolRun run = RunShell(std::string("ffprobe -v error -f ") + demuxer +
                               " -select_streams v -show_entries packet=duration_time -of csv=p=0 " + ShellQuoted(path));
  std::vector<long> durations;
  size_t start = 0;
  for (size_t end; (end = run.output.find('\n', start)) != std::string::npos; start = end + 1)
    durations.push_back(std::lround(1000 * std::strtod(run.output.substr(start, end - start).c_str(), nullptr)));
  return durations;
}
#endif

TEST(ToolApng, EveryFrameAsLoadAllWritesItAndAsFfmpegDecodesTheAnimation) {
  anim::Movie palette = anim::MovingPicture(40, 30, 5, 3, 5);
  // The later frames' own CMAP: colours no single PLTE holds.
  anim::Movie ownColours = anim::MovingPicture(17, 9, 3, 4, 7);
  ownColours.frames[2].cmap = anim::CmapData(8, 5);
  // A CMAP that repeats the colours in force keeps the palette.
  anim::Movie sameColours = anim::MovingPicture(32, 6, 2, 3, 8, true);
  sameColours.frames[1].cmap = sameColours.frames[0].cmap;
  anim::Movie ham = anim::MovingPicture(33, 12, 6, 3, 5);
  ham.ham = true;
  ham.frames[0].cmap = anim::CmapData(16, 0);
  anim::Movie single = anim::MovingPicture(8, 4, 1, 5, 5);
  single.interleave = 1;
  const struct {
    const char* name;
    anim::Movie* movie;
    int colourType;  // of the animated PNG: 3 palette, 2 colour
    // FFmpeg applies every delta two frames back, and fills the low bits of a HAM channel
    // from its data bits, where the module repeats the high bits
    bool ffmpegAgrees;
  } cases[] = {
      {"one palette", &palette, 3, true},
      {"a frame's own colours", &ownColours, 2, true},
      {"a CMAP that repeats the colours", &sameColours, 3, true},
      {"HAM", &ham, 2, false},
      {"interleave 1", &single, 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each frame shows for a time of its own.
    for (size_t k = 0; k < c.movie->frames.size(); ++k) c.movie->frames[k].relTime = static_cast<uint32_t>(4 + 3 * k);
    const std::string file = Save("movie.anim", anim::AnimFile(*c.movie));
    const std::string out = TempPath("movie.apng");
    ToolRun run = RunTool({"load", file, out, "--all"});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string pattern = TempPath("movie-%d.png");
    ToolRun pages = RunTool({"load", file, "--all", pattern});
    ASSERT_EQ(pages.status, 0) << pages.output;

    const Bytes written = ReadFile(out);
    ApngFile apng;
    std::string error;
    ASSERT_TRUE(ReadApngFrames(written, &apng, &error)) << error;
    ASSERT_EQ(apng.frames.size(), c.movie->frames.size());
    EXPECT_EQ(written[25], c.colourType);
    for (size_t k = 0; k < apng.frames.size(); ++k) {
      SCOPED_TRACE("frame " + std::to_string(k + 1));
      const ApngFrame& frame = apng.frames[k];
      // The first frame has no ANHD: it shows as long as the second.
      EXPECT_EQ(frame.delayNum, c.movie->frames[k == 0 ? 1 : k].relTime);
      EXPECT_EQ(frame.delayDen, 60);
      const std::string still = Save("movie-frame.png", frame.still);
      std::string png = pattern;
      png.replace(png.find("%d"), 2, std::to_string(k + 1));
      EXPECT_EQ(ColoursOfFile(still), ColoursOfFile(png));
    }
#if !defined(_WIN32)
    if (HaveFfmpeg() && HaveProgram("ffprobe")) {
      Bytes pngs;
      for (size_t k = 1; k <= apng.frames.size(); ++k) {
        std::string png = pattern;
        png.replace(png.find("%d"), 2, std::to_string(k));
        const Bytes colours = ColoursOfFile(png);
        pngs.insert(pngs.end(), colours.begin(), colours.end());
      }
      const Bytes decoded = FfmpegFrames(out, "rgb24", "apng");
      EXPECT_TRUE(decoded == pngs) << "FFmpeg decodes the animated PNG to other frames";
      if (c.ffmpegAgrees) {
        EXPECT_TRUE(decoded == FfmpegFrames(file, "rgb24", "iff")) << "FFmpeg decodes the animation to other frames";
      }
      // FFmpeg shows each later frame for its reltime too (and the first for 10/60 s).
      std::vector<long> apngTimes = FfprobeMilliseconds(out, "apng"), animTimes = FfprobeMilliseconds(file, "iff");
      ASSERT_EQ(apngTimes.size(), apng.frames.size());
      ASSERT_EQ(animTimes.size(), apng.frames.size());
      apngTimes.erase(apngTimes.begin());
      animTimes.erase(animTimes.begin());
      EXPECT_EQ(apngTimes, animTimes);
    }
#endif
  }
}

#if !defined(_WIN32)
// A transparent colour stays clear in every frame: a tRNS entry where the frames keep one
// palette, alpha where a frame brings colours of its own.
TEST(ToolApng, ATransparentColourStaysClear) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  anim::Movie onePalette = anim::MovingPicture(24, 10, 3, 3, 5);
  anim::Movie ownColours = anim::MovingPicture(24, 10, 3, 3, 5);
  ownColours.frames[1].cmap = anim::CmapData(8, 3);
  for (const anim::Movie* movie : {&onePalette, &ownColours}) {
    SCOPED_TRACE(movie == &onePalette ? "one palette" : "a frame's own colours");
    Bytes bytes = anim::AnimFile(*movie);
    // The first BMHD now says colour 1 is transparent.
    size_t at = 0;
    while (at + 4 <= bytes.size() && std::string(bytes.begin() + at, bytes.begin() + at + 4) != "BMHD") ++at;
    ASSERT_LT(at + 8 + 14, bytes.size());
    bytes[at + 8 + 9] = 2;
    bytes[at + 8 + 12] = 0;
    bytes[at + 8 + 13] = 1;
    const std::string file = Save("clear.anim", bytes);
    const std::string out = TempPath("clear.apng"), pattern = TempPath("clear-%d.png");
    ToolRun run = RunTool({"load", file, out, "--all"});
    ASSERT_EQ(run.status, 0) << run.output;
    ToolRun pages = RunTool({"load", file, "--all", pattern});
    ASSERT_EQ(pages.status, 0) << pages.output;
    Bytes expected;
    for (size_t k = 1; k <= movie->frames.size(); ++k) {
      std::string png = pattern;
      png.replace(png.find("%d"), 2, std::to_string(k));
      const Bytes rgba = FfmpegFrames(png, "rgba");
      expected.insert(expected.end(), rgba.begin(), rgba.end());
    }
    const Bytes decoded = FfmpegFrames(out, "rgba", "apng");
    ASSERT_EQ(decoded.size(), expected.size());
    EXPECT_TRUE(decoded == expected);
    size_t clear = 0;
    for (size_t i = 3; i < expected.size(); i += 4) clear += expected[i] == 0;
    EXPECT_GT(clear, 0u);
  }
}
#endif

// What is no animation, or asks for one frame, is refused before anything is written.
TEST(ToolApng, RefusesWhatIsNoAnimation) {
  const std::string movie = Save("refused.anim", anim::AnimFile(anim::MovingPicture(16, 8, 2, 3, 5)));
  const std::string still = Save("still.iff", anim::StillPage(anim::MovingPicture(16, 8, 2, 3, 5), 1));
  const std::string out = TempPath("refused.apng");
  const struct {
    std::vector<std::string> arguments;
    const char* says;
  } cases[] = {
      {{"load", movie, out}, "an animated PNG holds every frame: add --all"},
      {{"load", movie, TempPath("refused.png"), "--format", "apng"}, "an animated PNG holds every frame: add --all"},
      {{"load", still, out, "--all"}, "is not an animation (FORM ANIM)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    std::remove(out.c_str());
    ToolRun run = RunTool(c.arguments);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    EXPECT_FALSE(FileExists(out));
  }
}

// A frame the module cannot compose fails the whole animation: an OUT already there is
// left as it was, and the frame is named.
TEST(ToolApng, ADamagedFrameLeavesOutAsItWas) {
  for (uint8_t planes : {uint8_t(2), uint8_t(6)}) {
    SCOPED_TRACE(std::to_string(planes) + " planes");
    anim::Movie movie = anim::MovingPicture(16, 8, planes, 4, 5);
    movie.ham = planes == 6;
    Bytes bytes = anim::AnimFile(movie);
    // The last DLTA's first plane pointer now points far past its chunk.
    size_t at = 0;
    for (size_t i = 0; i + 4 <= bytes.size(); ++i)
      if (std::string(bytes.begin() + i, bytes.begin() + i + 4) == "DLTA") at = i;
    ASSERT_NE(at, 0u);
    bytes[at + 8] = 0x7F;
    const std::string file = TempPath("damaged.anim"), out = TempPath("damaged.apng");
    WriteFile(file, bytes);
    const Bytes before = {1, 2, 3};
    WriteFile(out, before);
    ToolRun run = RunTool({"load", file, out, "--all"});
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find("page 4: frame 4 cannot be composed"), std::string::npos) << run.output;
    EXPECT_EQ(ReadFile(out), before);
  }
}

}  // namespace
