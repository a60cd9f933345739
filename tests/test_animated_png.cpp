// Animated PNGs as the ilbm command writes them: every frame decodes, as a still PNG of its
// own and in FFmpeg, to the rows it was given, with its delay; a frame begun out of turn or
// an animation ended early fails with a reason.
#include <cstdio>
#include <cstdlib>

#include "platform/imageio/image_io.h"
#include "platform/imageio/image_stream.h"
#include "tests/support/apng_frames.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_host.h"
#include "tests/support/tool_images.h"

using namespace testhost;

namespace {

struct Frames {
  StreamLayout layout;
  std::vector<Bytes> rows;     // each frame's pixels in the layout's form
  std::vector<Bytes> opacity;  // with opacityRows: each frame's opacity, a byte a pixel
  std::vector<uint16_t> delayNum, delayDen;
};

// The layout of true-colour frames of one size.
StreamLayout RgbLayout(uint32_t width, uint32_t height) {
  StreamLayout layout;
  layout.width = width;
  layout.height = height;
  layout.kind = ImageKind::Rgb;
  return layout;
}

// `count` frames of a kind, each different.
Frames MakeFrames(const StreamLayout& layout, uint32_t count, uint32_t entries) {
  Frames f;
  f.layout = layout;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t seed = 31 * i + layout.width;
    if (layout.kind == ImageKind::Indexed) {
      Image image = MakeIndexed(layout.width, layout.height, layout.indexBits, entries, seed);
      if (i == 0) f.layout.palette = image.palette;
      f.rows.push_back(image.pixels);
    } else {
      f.rows.push_back(MakeRgb(layout.width, layout.height, seed).pixels);
    }
    if (layout.opacityRows) {
      Bytes opacity(size_t(layout.width) * layout.height);
      for (size_t p = 0; p < opacity.size(); ++p) opacity[p] = (p + i) % 3 == 0 ? 0 : 255;
      f.opacity.push_back(opacity);
    }
    // A denominator of 0 counts hundredths.
    f.delayNum.push_back(static_cast<uint16_t>(7 * i + 1));
    f.delayDen.push_back(i == 2 ? 0 : 60);
  }
  return f;
}

bool HasAlpha(const Frames& f) { return LayoutHasAlpha(f.layout); }

// A frame as red, green, blue (and with transparency, opacity) bytes.
Bytes Colours(const Frames& f, size_t frame) {
  const StreamLayout& l = f.layout;
  const Bytes& rows = f.rows[frame];
  Bytes out;
  for (size_t p = 0; p < size_t(l.width) * l.height; ++p) {
    Rgb c;
    if (l.kind == ImageKind::Indexed)
      c = l.palette.at(rows[p]);
    else
      c = Rgb{rows[3 * p], rows[3 * p + 1], rows[3 * p + 2]};
    out.insert(out.end(), {c.red, c.green, c.blue});
    if (HasAlpha(f)) {
      const bool clear = l.opacityRows ? f.opacity[frame][p] == 0 : rows[p] == l.transparentIndex;
      out.push_back(clear ? 0 : 255);
    }
  }
  return out;
}

bool WriteFrames(const std::string& path, const Frames& f, std::string* error) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  RowStream* stream = OpenAnimatedPng(file, f.layout, static_cast<uint32_t>(f.rows.size()), error);
  bool ok = stream != nullptr;
  const size_t rowBytes = size_t(f.layout.width) * (f.layout.kind == ImageKind::Indexed ? 1 : 3);
  for (size_t i = 0; ok && i < f.rows.size(); ++i) {
    ok = BeginFrame(stream, f.delayNum[i], f.delayDen[i], error);
    for (uint32_t y = 0; ok && y < f.layout.height; ++y)
      ok = PutRow(stream, f.rows[i].data() + y * rowBytes, error,
                  f.layout.opacityRows ? f.opacity[i].data() + size_t(y) * f.layout.width : nullptr);
  }
  if (stream) ok = ok ? CloseRowStream(stream, error) : (DiscardRowStream(stream), false);
  return std::fclose(file) == 0 && ok;
}

#if !defined(_WIN32)
// Each frame's duration, as ffprobe reads the file's packets: in its APNG time base of
// 1/100000 s.
std::vector<long> FfprobeDurations(const std::string& path) {
  const ToolRun run = RunShell("ffprobe -v error -f apng -select_streams v -show_entries packet=duration -of csv=p=0 " +
                               ShellQuoted(path));
  std::vector<long> durations;
  size_t start = 0;
  for (size_t end; (end = run.output.find('\n', start)) != std::string::npos; start = end + 1)
    durations.push_back(std::strtol(run.output.substr(start, end - start).c_str(), nullptr, 10));
  return durations;
}

// num / den seconds (den 0: hundredths) in 1/100000 s, rounded.
long Ticks(uint16_t num, uint16_t den) {
  const long d = den == 0 ? 100 : den;
  return (num * 100000L + d / 2) / d;
}
#endif

TEST(AnimatedPng, EveryFrameDecodesToItsRowsWithItsDelay) {
  const struct {
    const char* name;
    ImageKind kind;
    int bits;
    uint32_t entries;
    int transparentIndex;
    bool opacityRows;
    uint32_t frames;
  } cases[] = {
      {"1-bit palette", ImageKind::Indexed, 1, 2, -1, false, 3},
      {"3-bit palette, PNG depth 4", ImageKind::Indexed, 3, 8, -1, false, 3},
      {"5-bit palette", ImageKind::Indexed, 5, 32, -1, false, 3},
      {"8-bit palette with a clear entry", ImageKind::Indexed, 8, 256, 3, false, 3},
      {"true colour", ImageKind::Rgb, 8, 0, -1, false, 3},
      {"true colour with opacity", ImageKind::Rgb, 8, 0, -1, true, 3},
      {"a single frame", ImageKind::Indexed, 4, 16, -1, false, 1},
  };
  for (const auto& c : cases) {
    for (uint32_t width : {1u, 17u, 320u}) {
      SCOPED_TRACE(std::string(c.name) + ", width " + std::to_string(width));
      StreamLayout layout;
      layout.width = width;
      layout.height = 5;
      layout.kind = c.kind;
      layout.indexBits = c.bits;
      layout.transparentIndex = c.transparentIndex;
      layout.opacityRows = c.opacityRows;
      const Frames f = MakeFrames(layout, c.frames, c.entries);
      const std::string path = TempPath("frames.apng");
      std::string error;
      ASSERT_TRUE(WriteFrames(path, f, &error)) << error;

      ApngFile apng;
      ASSERT_TRUE(ReadApngFrames(ReadFile(path), &apng, &error)) << error;
      EXPECT_EQ(apng.frameCount, c.frames);
      EXPECT_EQ(apng.plays, 0u);
      ASSERT_EQ(apng.frames.size(), c.frames);
      for (size_t i = 0; i < apng.frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i + 1));
        const ApngFrame& frame = apng.frames[i];
        EXPECT_EQ(frame.isDefaultImage, i == 0);
        EXPECT_EQ(frame.width, width);
        EXPECT_EQ(frame.height, 5u);
        EXPECT_EQ(frame.x + frame.y, 0u);
        EXPECT_EQ(frame.delayNum, f.delayNum[i]);
        EXPECT_EQ(frame.delayDen, f.delayDen[i]);
        EXPECT_EQ(frame.dispose, 0);  // none: left for the next frame
        EXPECT_EQ(frame.blend, 0);    // source: clear pixels replace what was there
        // Each frame's data read by the build's own PNG reader as a still.
        const std::string still = Save("frame.png", frame.still);
        Image image;
        ASSERT_TRUE(ReadsImage(still, &image));
        if (HasAlpha(f)) continue;  // the reader's images hold no alpha: FFmpeg checks it
        EXPECT_EQ(ColoursOf(image), Colours(f, i));
        if (image.kind == ImageKind::Indexed) {
          EXPECT_EQ(image.pixels, f.rows[i]);
        }
      }
      // Without APNG a reader sees the first frame.
      Image first;
      ASSERT_TRUE(ReadsImage(path, &first));
      if (!HasAlpha(f)) {
        EXPECT_EQ(ColoursOf(first), Colours(f, 0));
      }
#if !defined(_WIN32)
      if (HaveFfmpeg() && HaveProgram("ffprobe")) {
        Bytes expected;
        for (size_t i = 0; i < f.rows.size(); ++i) {
          const Bytes frame = Colours(f, i);
          expected.insert(expected.end(), frame.begin(), frame.end());
        }
        EXPECT_TRUE(FfmpegFrames(path, HasAlpha(f) ? "rgba" : "rgb24", "apng") == expected) << "FFmpeg decodes other frames";
        if (width != 17) continue;  // the delays, once a kind
        std::vector<long> durations;
        for (size_t i = 0; i < f.rows.size(); ++i) durations.push_back(Ticks(f.delayNum[i], f.delayDen[i]));
        EXPECT_EQ(FfprobeDurations(path), durations);
      }
#endif
    }
  }
}

// A frame larger than one slice of the compressor goes out as several fdAT chunks.
TEST(AnimatedPng, LargeFramesSpanSeveralChunks) {
  const StreamLayout layout = RgbLayout(700, 400);
  const Frames f = MakeFrames(layout, 2, 0);
  const std::string path = TempPath("large.apng");
  std::string error;
  ASSERT_TRUE(WriteFrames(path, f, &error)) << error;
  ApngFile apng;
  ASSERT_TRUE(ReadApngFrames(ReadFile(path), &apng, &error)) << error;
  ASSERT_EQ(apng.frames.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const std::string still = Save("large-frame.png", apng.frames[i].still);
    Image image;
    ASSERT_TRUE(ReadsImage(still, &image));
    EXPECT_TRUE(image.pixels == f.rows[i]) << "frame " << i + 1;
  }
#if !defined(_WIN32)
  if (HaveFfmpeg()) {
    Bytes expected = f.rows[0];
    expected.insert(expected.end(), f.rows[1].begin(), f.rows[1].end());
    EXPECT_TRUE(FfmpegFrames(path, "rgb24", "apng") == expected);
  }
#endif
}

// Rows and frames out of turn fail, and say why.
TEST(AnimatedPng, FramesOutOfTurnFailWithAReason) {
  const StreamLayout layout = RgbLayout(4, 2);
  const uint8_t row[12] = {};
  const struct {
    const char* name;
    const char* steps;  // B: begin a frame, R: a row, C: close
    const char* reason;
  } cases[] = {
      {"a row before the first frame", "RC", "outside"},
      {"a frame begun inside the one before", "BRBC", "before the last row"},
      {"a row past the frame's height", "BRRRC", "outside"},
      {"more frames than announced", "BRRBRRBC", "more frames"},
      {"closed before the last frame", "BRRC", "before its last frame"},
      {"closed inside a frame", "BRRBRC", "before its last row"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = TempPath("out-of-turn.apng");
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::string error;
    RowStream* stream = OpenAnimatedPng(file, layout, 2, &error);
    ASSERT_NE(stream, nullptr) << error;
    bool ok = true;
    for (const char* step = c.steps; *step; ++step) {
      if (*step == 'B') ok = ok && BeginFrame(stream, 1, 10, &error);
      if (*step == 'R') ok = ok && PutRow(stream, row, &error);
      if (*step == 'C') ok = CloseRowStream(stream, &error) && ok;
    }
    std::fclose(file);
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  FILE* file = std::fopen(TempPath("no-frames.apng").c_str(), "wb");
  std::string error;
  EXPECT_EQ(OpenAnimatedPng(file, layout, 0, &error), nullptr);
  EXPECT_FALSE(error.empty());
  std::fclose(file);
}

}  // namespace
