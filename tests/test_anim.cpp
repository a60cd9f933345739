// IFF animations: every frame of a FORM ANIM is a page, composed from the first frame and
// the deltas before it. Each frame loads to the rows of a still page of the same planes and
// palette, and, where FFmpeg can be run and follows the same rule, as FFmpeg decodes it.
#include <cstdlib>
#include <sstream>

#include "filter/anim_delta.h"
#include "tests/support/anim_files.h"
#include "tests/support/host_load.h"
#include "tests/support/host_save.h"

using namespace testhost;
using anim::Movie;

namespace {

class AnimTest : public ModuleTest {};

std::string Name(const Movie& movie, const std::string& what) {
  std::ostringstream name;
  name << what << " " << movie.width << "x" << movie.height << "x" << int(movie.planes) << (movie.ham ? " ham" : "")
       << (movie.ehb ? " ehb" : "") << " interleave " << movie.interleave;
  return name.str();
}

std::string OperationName(const anim::Frame& frame) {
  switch (frame.operation) {
    case 0: return "ANIM-0 Body";
    case 5: return "ANIM-5 Byte Delta";
    case 7: return frame.longData ? "ANIM-7 Long Delta" : "ANIM-7 Short Delta";
    case 8: return frame.longData ? "ANIM-8 Long Delta" : "ANIM-8 Short Delta";
    default: return "ANIM-" + std::to_string(frame.operation) + " Delta";
  }
}

// Describes and loads every frame of the movie's file and compares each with its still page,
// and the first ffmpegFrames frames with FFmpeg's decoding.
void ExpectFrames(const Movie& movie, const std::string& name, uint32_t ffmpegFrames) {
  bool askFfmpeg = ffmpegFrames > 0;
  SCOPED_TRACE(name);
  std::string path = Save("movie.anim", anim::AnimFile(movie));
  uint32_t frames = static_cast<uint32_t>(movie.frames.size());
  Bytes ffmpeg = askFfmpeg && HaveFfmpeg() ? FfmpegFrames(path) : Bytes();
  size_t frameRgb = size_t{3} * movie.width * movie.height;
  if (askFfmpeg && HaveFfmpeg()) {
    EXPECT_EQ(ffmpeg.size(), frameRgb * frames) << "FFmpeg";
  }
  for (uint32_t k = 1; k <= frames; ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    FileInfo info{};
    ASSERT_EQ(Describe(path, k, &info), ResultSuccess);
    EXPECT_EQ(info.FormatCode, FormatIlbmCat);
    EXPECT_EQ(info.PageNumber, k);
    EXPECT_EQ(info.PageCount, static_cast<int32_t>(frames));
    EXPECT_EQ(info.Width, movie.width);
    EXPECT_EQ(info.Height, movie.height);
    EXPECT_EQ(info.BitsPerPixel, movie.ham ? 24 : movie.planes);
    if (k > 1) {
      EXPECT_EQ(CompressionName(info), OperationName(movie.frames[k - 1]));
    }
    LoadedPage still = LoadPage(Save("still.iff", anim::StillPage(movie, static_cast<int>(k - 1))));
    ASSERT_EQ(still.result, ResultSuccess);
    LoadSettings settings;
    settings.page = k;
    LoadedPage page = LoadPage(path, settings);
    ASSERT_EQ(page.result, ResultSuccess);
    EXPECT_KERNEL_CLEAN();
    Bytes rgb = PageRgb(page);
    EXPECT_EQ(FirstDifference(PageRgb(still), rgb, movie.width), "");
    if (!movie.ham) {
      EXPECT_TRUE(page.rows == still.rows);
      EXPECT_EQ(page.bitmap.AttachedPaletteCount, still.bitmap.AttachedPaletteCount);
    }
    if (ffmpeg.size() == frameRgb * frames && k <= ffmpegFrames) {
      Bytes theirs(ffmpeg.begin() + (k - 1) * frameRgb, ffmpeg.begin() + k * frameRgb);
      EXPECT_EQ(FirstDifference(theirs, rgb, movie.width), "") << "FFmpeg";
    }
  }
}

struct Operation {
  int code;
  bool longData;
};
// Every operation built.
const Operation operations[] = {{0, false}, {5, false}, {7, false}, {7, true}, {8, false}, {8, true},
                                {3, false}, {0x4A, false}, {0x64, false}, {0x65, false}, {0x6C, false}, {0x6C, true}};

// Where FFmpeg reads a delta otherwise than its format means: long columns (8 with long data,
// 'd') in rows of 2 mod 4 bytes, whose last long it sets partly in the next plane's row, and
// 'l' in rows of an odd number of pixel bytes, down which it steps by that many bytes.
bool FfmpegReadsAsMeant(const Operation& op, int width) {
  int rowBytes = ((width + 15) / 8) & ~1;
  if ((op.code == 8 && op.longData) || op.code == 0x64) return rowBytes % 4 == 0;
  if (op.code == 0x6C) return (width + 7) / 8 % 2 == 0;
  return true;
}

TEST_F(AnimTest, EveryOperationWidthAndDepth) {
  for (const Operation& op : operations) {
    for (uint16_t width : {1, 17, 320}) {
      for (uint8_t planes : {1, 5, 8}) {
        for (int interleave : {1, 2}) {
          for (bool frameCmaps : {false, true}) {
            if (frameCmaps && planes != 5) continue;
            Movie movie = anim::MovingPicture(width, 21, planes, 7, op.code, op.longData);
            movie.interleave = interleave;
            movie.compression = static_cast<uint8_t>(width % 2);  // 320 unpacked, the others ByteRun1
            if (frameCmaps) {
              movie.frames[2].cmap = anim::CmapData(1 << planes, 2);
              movie.frames[5].cmap = anim::CmapData(1 << planes, 5);
            }
            // FFmpeg always applies a delta two frames back; it keeps the palette it had through
            // a CMAP of an operation-0 frame.
            bool ffmpeg = interleave != 1 && FfmpegReadsAsMeant(op, width) && !(op.code == 0 && frameCmaps);
            std::string name = Name(movie, OperationName(movie.frames[1])) + (frameCmaps ? " frame cmaps" : "");
            ExpectFrames(movie, name, ffmpeg ? 7 : 0);
          }
        }
      }
    }
  }
}

TEST_F(AnimTest, HamAndExtraHalfBrite) {
  for (const Operation& op : operations) {
    for (uint16_t width : {17, 320}) {
      Movie ham = anim::MovingPicture(width, 13, 6, 6, op.code, op.longData);
      ham.ham = true;
      ham.frames[0].cmap = anim::CmapData(16, 0);
      ham.frames[4].cmap = anim::CmapData(16, 4);
      // FFmpeg fills the low bits of a HAM channel from its data bits: the still page is the
      // reference.
      ExpectFrames(ham, Name(ham, OperationName(ham.frames[1])), 0);
      Movie ehb = anim::MovingPicture(width, 13, 6, 6, op.code, op.longData);
      ehb.ehb = true;
      ehb.frames[0].cmap = anim::CmapData(32, 0);
      ehb.frames[3].cmap = anim::CmapData(32, 3);
      // FFmpeg leaves the half-bright colours of the first palette in place when a frame
      // brings a new one: the frames before that CMAP are compared.
      bool ffmpeg = FfmpegReadsAsMeant(op, width);
      ExpectFrames(ehb, Name(ehb, OperationName(ehb.frames[1])), ffmpeg ? 3 : 0);
    }
  }
}

// Operations may change from frame to frame, and a frame of operation 0 starts afresh.
TEST_F(AnimTest, OperationsMixed) {
  Movie movie = anim::MovingPicture(40, 30, 4, 9, 5);
  const Operation mixed[] = {{5, false}, {7, false}, {0, false}, {8, true}, {7, true}, {8, false}, {5, false}, {0, false}};
  for (size_t k = 1; k < movie.frames.size(); ++k) {
    movie.frames[k].operation = mixed[k - 1].code;
    movie.frames[k].longData = mixed[k - 1].longData;
  }
  // FFmpeg draws a frame of operation 0 into both of its buffers, so the frame after next
  // (whose delta is against the frame before the BODY) is compared up to there.
  movie.interleave = 0;  // meaning 2
  ExpectFrames(movie, "mixed", 4);
  movie.interleave = 1;
  ExpectFrames(movie, "mixed, interleave 1", 0);
}

TEST_F(AnimTest, PagesBeyondTheLastAndTheFirstFrame) {
  Movie movie = anim::MovingPicture(16, 8, 3, 4, 5);
  std::string path = Save("pages.anim", anim::AnimFile(movie));
  FileInfo info{};
  ASSERT_EQ(Describe(path, 0, &info), ResultSuccess);
  EXPECT_EQ(info.PageNumber, 1u);
  EXPECT_EQ(CompressionName(info), "Run Length");
  ASSERT_EQ(Describe(path, 9, &info), ResultSuccess);
  EXPECT_EQ(info.PageNumber, 4u);
  EXPECT_EQ(info.PageCount, 4);
  ASSERT_EQ(Describe(path, 0xFFFFFFFFu, &info), ResultSuccess);
  EXPECT_EQ(info.PageNumber, 4u);
  LoadSettings settings;
  settings.page = 9;
  LoadedPage last = LoadPage(path, settings);
  ASSERT_EQ(last.result, ResultSuccess);
  LoadedPage still = LoadPage(Save("still.iff", anim::StillPage(movie, 3)));
  EXPECT_TRUE(last.rows == still.rows);
  EXPECT_KERNEL_CLEAN();
}

// Damaged frames: fltInfo tells damage (-9) from an operation not built (-16); fltLoad
// reports both as -9. Nothing is left allocated or open.
TEST_F(AnimTest, DamagedFrames) {
  Movie movie = anim::MovingPicture(16, 8, 2, 3, 5);
  auto frameForm = [&](const Bytes& chunks) { return iff::Group("FORM", "ILBM", chunks); };
  // A file of frame 1 as written and one frame made of the given chunks.
  Bytes first;
  {
    Bytes whole = anim::AnimFile(movie);
    size_t firstSize = (size_t{whole[16]} << 24 | size_t{whole[17]} << 16 | size_t{whole[18]} << 8 | whole[19]) + 8;
    first.assign(whole.begin() + 12, whole.begin() + 12 + static_cast<long>(firstSize));
  }
  auto withFrame = [&](const Bytes& chunks) { return iff::Group("FORM", "ANIM", iff::Cat({first, frameForm(chunks)})); };
  auto anhd = [](uint8_t operation, uint8_t interleave, uint32_t bits = 0) {
    return iff::Chunk("ANHD", iff::Cat({Bytes{operation, 0}, iff::Be16(16), iff::Be16(8), Bytes(12, 0),
                                        Bytes{interleave, 0}, iff::Be32(bits), Bytes(16, 0)}));
  };
  // An operation-5 delta of plane 0 only, column 0 given by `ops`, the other column none.
  auto delta5 = [](const Bytes& ops) {
    Bytes table(64, 0);
    table[3] = 64;
    return iff::Chunk("DLTA", iff::Cat({table, ops, Bytes{0}}));
  };
  struct Case {
    const char* name;
    Bytes file;
    int32_t info;  // of frame 2
  } cases[] = {
      {"a delta that works", withFrame(iff::Cat({anhd(5, 2), delta5({2, 0x81, 0xAA, 0, 3, 0x55})})), ResultSuccess},
      {"a plane pointer past the delta", withFrame(iff::Cat({anhd(5, 2), iff::Chunk("DLTA", iff::Cat({iff::Be32(400), Bytes(60, 0)}))})),
       ResultSuccess},
      {"a skip past the column", withFrame(iff::Cat({anhd(5, 2), delta5({1, 9})})), ResultSuccess},
      {"a same run past the column", withFrame(iff::Cat({anhd(5, 2), delta5({2, 3, 0, 6, 1})})), ResultSuccess},
      {"a unique run past the column", withFrame(iff::Cat({anhd(5, 2), delta5({1, 0x89, 1, 2, 3, 4, 5, 6, 7, 8, 9})})),
       ResultSuccess},
      {"more ops than the delta holds", withFrame(iff::Cat({anhd(5, 2), delta5({200, 1})})), ResultSuccess},
      {"a pointer table cut short", withFrame(iff::Cat({anhd(7, 2), iff::Chunk("DLTA", Bytes(20, 0))})), ResultSuccess},
      {"no DLTA", withFrame(anhd(5, 2)), ResultBadFile},
      {"a chunk past its FORM", withFrame(iff::Cat({anhd(5, 2), iff::ChunkSized("DLTA", 500, Bytes(64, 0))})),
       ResultBadFile},
      {"operation 4, not built", withFrame(iff::Cat({anhd(4, 2), delta5({0})})), ResultNotSupported},
      {"operation 2, not built", withFrame(iff::Cat({anhd(2, 2), delta5({0})})), ResultNotSupported},
      {"interleave 3", withFrame(iff::Cat({anhd(5, 3), delta5({0})})), ResultNotSupported},
      {"an interlaced 'd' frame, not built", withFrame(iff::Cat({anhd(0x64, 2, AnimBitsInterlaced), delta5({0})})),
       ResultNotSupported},
      {"a frame past the ANIM", iff::Group("FORM", "ANIM", iff::Cat({first, iff::GroupSized("FORM", 900, "ILBM", anhd(5, 2))})),
       ResultBadFile},
      {"no frame", iff::Group("FORM", "ANIM", iff::Chunk("ANNO", iff::Text("none"))), ResultBadFile},
      {"a first frame without BODY", iff::Group("FORM", "ANIM", frameForm(iff::Bmhd(16, 8, 2))), ResultBadFile},
      // 4000 × 4000 pixels of 8 planes from a BODY of a few bytes: refused before any buffer.
      {"a frame larger than its BODY can make",
       iff::Group("FORM", "ANIM", iff::Cat({frameForm(iff::Cat({iff::Bmhd(4000, 4000, 8, 0, 1), iff::Chunk("BODY", {0x81, 0})})),
                                            frameForm(iff::Cat({anhd(5, 2), delta5({0})}))})),
       ResultBadFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Save("damaged.anim", c.file);
    FileInfo info{};
    EXPECT_EQ(Describe(path, 2, &info), c.info);
    EXPECT_KERNEL_CLEAN();
    bool works = std::string(c.name) == "a delta that works";
    LoadSettings settings;
    settings.page = 2;
    settings.shapeKnown = true;
    settings.width = 16;
    settings.height = 8;
    settings.bitsPerPixel = 2;
    EXPECT_EQ(LoadPage(path, settings).result, works ? ResultSuccess : ResultBadFile);
    EXPECT_KERNEL_CLEAN();
    if (c.info == ResultSuccess) {
      // Frame 1 stands whatever its successors hold.
      settings.page = 1;
      EXPECT_EQ(LoadPage(path, settings).result, ResultSuccess);
      EXPECT_KERNEL_CLEAN();
    }
  }
}

// Saves that extend a file, and deletions, refuse an animation and leave it byte for byte; a
// save that starts a file afresh replaces it.
TEST_F(AnimTest, EditsRefuseAnimations) {
  const Bytes file = anim::AnimFile(anim::MovingPicture(16, 8, 4, 3, 5));
  struct Case {
    const char* name;
    int32_t format;
    uint32_t flags;
    int32_t page;
    int32_t result;
  } cases[] = {
      {"append", FormatIlbmCat, 0, 2, ResultBadFile},
      {"insert", FormatIlbmCat, SaveOptionInsert, 1, ResultBadFile},
      {"replace", FormatIlbmCatRaw, SaveOptionReplace, 2, ResultBadFile},
      {"a fresh multi-page file", FormatIlbmCat, 0, 1, ResultSuccess},
      {"a single page", FormatIlbm, SaveOptionInsert, 2, ResultSuccess},
      {"a single unpacked page", FormatIlbmRaw, 0, 1, ResultSuccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Save("edit.anim", file);
    SaveHost host;
    SetUpSave(&host, RandomImage(16, 4, 4, 7), path, c.format);
    host.options.Flags = c.flags;
    host.options.PageNumber = c.page;
    EXPECT_EQ(testhost::Save(&host), c.result);
    EXPECT_KERNEL_CLEAN();
    if (c.result != ResultSuccess) {
      EXPECT_EQ(ReadFile(path), file);
      // Every frame still loads.
      for (uint32_t k = 1; k <= 3; ++k) {
        LoadSettings settings;
        settings.page = k;
        EXPECT_EQ(LoadPage(path, settings).result, ResultSuccess);
      }
      continue;
    }
    FileInfo info{};
    ASSERT_EQ(Describe(path, 1, &info), ResultSuccess);
    EXPECT_EQ(info.PageCount, 1);
    EXPECT_EQ(info.Width, 16u);
    EXPECT_EQ(info.Height, 4u);
  }
  std::string path = Save("delete.anim", file);
  for (int32_t page : {1, 2, 3, -1}) {
    DeletePageRequest request{};
    request.FileName = path.c_str();
    request.PageNumber = page;
    EXPECT_EQ(fltDeletePage(&request), ResultBadFile);
    EXPECT_EQ(ReadFile(path), file);
    EXPECT_KERNEL_CLEAN();
  }
}

// A CAT holding an animation: its FORM ANIM is a foreign member, not a page.
TEST_F(AnimTest, AnAnimationInsideACatIsNoPage) {
  Bytes page = iff::Page({16, 2, 4});
  Bytes cat = iff::Group("CAT ", "ILBM", iff::Cat({page, anim::AnimFile(anim::MovingPicture(16, 8, 4, 3, 5)), page}));
  FileInfo info{};
  ASSERT_EQ(Describe(Save("cat.iff", cat), 1, &info), ResultSuccess);
  EXPECT_EQ(info.PageCount, 2);
  EXPECT_KERNEL_CLEAN();
}

}  // namespace
