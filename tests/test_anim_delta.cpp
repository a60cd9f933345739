// The deltas of IFF ANIM frames on their own: every delta the tests' ANIM writer makes turns
// the planes of one frame into those of the next, a whole file of them decodes as FFmpeg
// decodes it, and deltas that point outside their data or their frame are refused.
#include <gtest/gtest.h>

#include <cstdlib>

#include "filter/anim_delta.h"
#include "host/results.h"
#include "tests/support/anim_files.h"
#include "tests/support/test_host.h"

namespace {

using iff::Bytes;
using iff::Cat;
using testhost::FfmpegFrames;
using testhost::HaveFfmpeg;

struct Operation {
  int code;
  bool longData;
};

const Operation allOperations[] = {{5, false}, {7, false}, {7, true},     {8, false},     {8, true},     {3, false},
                                   {0x4A, false}, {0x64, false}, {0x65, false}, {0x6C, false}, {0x6C, true}};

std::string Name(const Operation& op, int width, int planes) {
  return std::to_string(op.code) + (op.longData ? " long " : " ") + std::to_string(width) + " x " +
         std::to_string(planes);
}

int RowBytes(int width) { return ((width + 15) / 8) & ~1; }

AnimPlanes FrameOf(Bytes* planes, const anim::Movie& movie) {
  int rowBytes = RowBytes(movie.width);
  AnimPlanes frame{planes->data(), movie.planes, rowBytes, movie.height, rowBytes * movie.height};
  frame.Width = movie.width;
  return frame;
}

uint32_t BitsOf(const Operation& op) { return op.longData ? uint32_t{AnimBitsLongData} : 0u; }

TEST(AnimDelta, WritersDeltasMakeTheNextFrame) {
  for (const Operation& op : allOperations) {
    for (uint16_t width : {1, 17, 320}) {
      for (uint8_t planes : {1, 5, 8}) {
        SCOPED_TRACE(Name(op, width, planes));
        anim::Movie movie = anim::MovingPicture(width, 21, planes, 6, op.code, op.longData);
        for (size_t k = 1; k < movie.frames.size(); ++k) {
          Bytes from = anim::FramePlanes(movie, movie.frames[k - 1].pixels);
          Bytes to = anim::FramePlanes(movie, movie.frames[k].pixels);
          Bytes delta = anim::FrameDelta(movie, from, to, op.code, op.longData);
          AnimPlanes frame = FrameOf(&from, movie);
          ASSERT_EQ(ApplyAnimDelta(op.code, BitsOf(op), delta.data(), static_cast<int32_t>(delta.size()), &frame),
                    ResultSuccess);
          EXPECT_TRUE(from == to) << "frame " << k;
        }
      }
    }
  }
}

// The RGB of planes through a CMAP.
Bytes PlanesRgb(const anim::Movie& movie, const Bytes& planes, const Bytes& cmap) {
  int rowBytes = RowBytes(movie.width);
  size_t planeBytes = static_cast<size_t>(rowBytes) * movie.height;
  Bytes rgb;
  for (int y = 0; y < movie.height; ++y) {
    for (int x = 0; x < movie.width; ++x) {
      int v = 0;
      for (int p = 0; p < movie.planes; ++p) v |= (planes[p * planeBytes + y * rowBytes + x / 8] >> (7 - x % 8) & 1) << p;
      rgb.insert(rgb.end(), cmap.begin() + 3 * v, cmap.begin() + 3 * v + 3);
    }
  }
  return rgb;
}

// Where FFmpeg's reading of a delta is at fault, so that no writer can make a frame it
// decodes as meant: 'l' in rows of an odd number of pixel bytes (it steps down a column by
// that many bytes, not by a row), and long columns (8 with long data, 'd') in rows of 2 mod 4
// bytes (the last long of a row sets 2 bytes of the next plane's row, or none).
bool FfmpegReadsAsMeant(const Operation& op, int width) {
  if (op.code == 0x6C) return (width + 7) / 8 % 2 == 0;
  if ((op.code == 8 && op.longData) || op.code == 0x64) return RowBytes(width) % 4 == 0;
  return true;
}

// A file of a full first frame and deltas, each applied (as FFmpeg applies it) to the frame two
// before: our frames, put through the palette, are FFmpeg's.
// (The vertical deltas are checked so in the tests of whole animations.)
TEST(AnimDelta, FramesAsFfmpegDecodesThem) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  for (const Operation& op : allOperations) {
    if (op.code == 5 || op.code == 7 || op.code == 8) continue;
    for (uint16_t width : {1, 17, 320}) {
      if (!FfmpegReadsAsMeant(op, width)) continue;
      for (uint8_t planes : {1, 5, 8}) {
        SCOPED_TRACE(Name(op, width, planes));
        anim::Movie movie = anim::MovingPicture(width, 21, planes, 6, op.code, op.longData);
        movie.compression = static_cast<uint8_t>(width % 2);
        std::string path = testhost::TempPath("delta.anim");
        testhost::WriteFile(path, anim::AnimFile(movie));
        Bytes theirs = FfmpegFrames(path);
        size_t frameRgb = size_t{3} * width * movie.height;
        ASSERT_EQ(theirs.size(), frameRgb * movie.frames.size());
        std::vector<Bytes> ours = {anim::FramePlanes(movie, movie.frames[0].pixels)};
        for (size_t k = 1; k < movie.frames.size(); ++k) {
          Bytes base = ours[k < 2 ? 0 : k - 2];
          Bytes delta = anim::FrameDelta(movie, anim::FramePlanes(movie, movie.frames[anim::BaseFrame(movie, int(k))].pixels),
                                         anim::FramePlanes(movie, movie.frames[k].pixels), op.code, op.longData);
          AnimPlanes frame = FrameOf(&base, movie);
          ASSERT_EQ(ApplyAnimDelta(op.code, BitsOf(op), delta.data(), static_cast<int32_t>(delta.size()), &frame),
                    ResultSuccess);
          ours.push_back(base);
          Bytes rgb = PlanesRgb(movie, base, movie.frames[0].cmap);
          EXPECT_TRUE(rgb == Bytes(theirs.begin() + k * frameRgb, theirs.begin() + (k + 1) * frameRgb)) << "frame " << k;
        }
      }
    }
  }
}

// A unique run ending on the last row, a same run, a skip to the very end, and a long column
// in the last place of a 2-byte row.
TEST(AnimDelta, ColumnsEndOnTheLastRow) {
  uint8_t planes[2 * 3] = {};
  AnimPlanes frame{planes, 1, 2, 3, 6};
  Bytes delta(64, 0);
  delta[3] = 64;
  Bytes ops = {2, 1, 0x82, 7, 8, /* column 1 */ 2, 0, 2, 9, 1};
  delta.insert(delta.end(), ops.begin(), ops.end());
  ASSERT_EQ(ApplyAnimDelta(5, 0, delta.data(), static_cast<int32_t>(delta.size()), &frame), ResultSuccess);
  EXPECT_EQ(Bytes(planes, planes + 6), (Bytes{0, 9, 7, 9, 8, 0}));
  uint8_t narrow[2 * 2] = {};
  AnimPlanes two{narrow, 1, 2, 2, 4};
  Bytes long7(64, 0);
  long7[3] = 64;
  long7[35] = 67;
  Bytes streams = {1, 0x82, 0, /* values */ 1, 2, 3, 4, 5, 6, 7, 8};
  long7.insert(long7.end(), streams.begin(), streams.end());
  ASSERT_EQ(ApplyAnimDelta(7, AnimBitsLongData, long7.data(), static_cast<int32_t>(long7.size()), &two), ResultSuccess);
  EXPECT_EQ(Bytes(narrow, narrow + 4), (Bytes{1, 2, 5, 6}));
  EXPECT_EQ(ApplyAnimDelta(4, 0, long7.data(), static_cast<int32_t>(long7.size()), &two), ResultNotSupported);
}

TEST(AnimDelta, DeltasOutsideTheirDataOrFrame) {
  auto delta5 = [](const Bytes& ops) {
    Bytes d(64, 0);
    d[3] = 64;
    d.insert(d.end(), ops.begin(), ops.end());
    d.push_back(0);  // column 1: no ops
    return d;
  };
  const struct {
    const char* name;
    Bytes delta;
  } cases[] = {
      {"a plane pointer past the delta", [] { Bytes d(64, 0); d[2] = 1; return d; }()},
      {"a skip past the column", delta5({1, 9})},
      {"a same run past the column", delta5({2, 3, 0, 6, 1})},
      {"a unique run past the column", delta5({1, 0x89, 1, 2, 3, 4, 5, 6, 7, 8, 9})},
      {"more ops than the delta holds", delta5({200, 1})},
      {"a table cut short", Bytes(3, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t planes[4 * 8] = {};
    AnimPlanes frame{planes, 1, 4, 8, 32};
    EXPECT_EQ(ApplyAnimDelta(5, 0, c.delta.data(), static_cast<int32_t>(c.delta.size()), &frame), ResultBadFile);
  }
  uint8_t planes[4 * 8] = {};
  AnimPlanes short7{planes, 1, 4, 8, 32};
  Bytes table(20, 0);
  EXPECT_EQ(ApplyAnimDelta(7, 0, table.data(), 20, &short7), ResultBadFile);
}

}  // namespace

namespace {

Bytes Words(std::initializer_list<int> words) {
  Bytes b;
  for (int w : words) b.insert(b.end(), {static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w)});
  return b;
}

Bytes Longs(std::initializer_list<int64_t> longs) {
  Bytes b;
  for (int64_t v : longs) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  return b;
}

// A table of one pointer (plane 0's data right behind a table of `entries` longs), then the data.
Bytes Table(int entries, const Bytes& data, int64_t pointer = -1) {
  Bytes d = Longs({pointer < 0 ? 4 * entries : pointer});
  d.resize(static_cast<size_t>(4 * entries), 0);
  d.insert(d.end(), data.begin(), data.end());
  return d;
}

// 'l': plane 0's values and ops behind the 64-byte table (pointers in words).
Bytes WordLists(const Bytes& values, const Bytes& ops) {
  Bytes d = Longs({32});
  d.resize(32, 0);
  Bytes second = Longs({static_cast<int64_t>(32 + values.size() / 2)});
  d.insert(d.end(), second.begin(), second.end());
  d.resize(64, 0);
  d.insert(d.end(), values.begin(), values.end());
  d.insert(d.end(), ops.begin(), ops.end());
  return d;
}

}  // namespace

// One plane of 32 × 8 pixels (rows of 4 bytes, 32 bytes): each delta points, runs or reads
// past its data or the plane and is refused, having read nothing outside its data.
TEST(AnimDelta, DamagedDeltasOfTheOffsetOperations) {
  const int16_t margin = 18;  // the byte a 32-pixel frame starts at in J's 40-byte rows
  const struct {
    const char* name;
    int operation;
    uint32_t bits;
    Bytes delta;
    int32_t result;
  } cases[] = {
      {"3: a table cut short", 3, 0, Bytes(3, 0), ResultBadFile},
      {"3: a pointer past the delta", 3, 0, Table(8, Words({0, 1, -1}), 99), ResultBadFile},
      {"3: no end mark", 3, 0, Table(8, Words({0, 0x1234})), ResultBadFile},
      {"3: a word past the plane", 3, 0, Table(8, Words({15, 1, 1, 2, -1})), ResultBadFile},
      {"3: the last word of the plane", 3, 0, Table(8, Words({15, 1, -1})), ResultSuccess},
      {"3: a run past the plane", 3, 0, Table(8, Cat({Words({-2, 16}), Bytes(32, 7), Words({-1})})), ResultBadFile},
      {"3: a run of more words than the delta", 3, 0, Table(8, Words({-2, 100, 5, -1})), ResultBadFile},
      {"d: more entries than the delta", 0x64, 0, Table(8, Longs({5, 1, 0, 9})), ResultBadFile},
      {"d: an offset below the last row", 0x64, 0, Table(8, Longs({1, 1, 32, 9})), ResultBadFile},
      {"d: a run past the last row", 0x64, 0, Table(8, Longs({1, -3, 24, 1, 2, 3})), ResultBadFile},
      {"d: a run to the last row", 0x64, 0, Table(8, Longs({1, -2, 24, 1, 2})), ResultSuccess},
      {"d: interlaced", 0x64, AnimBitsInterlaced, Table(8, Longs({1, -2, 24, 1, 2})), ResultNotSupported},
      {"e: interlaced", 0x65, AnimBitsInterlaced, Table(8, Cat({Words({1, 1}), Longs({0}), Words({5})})), ResultNotSupported},
      {"e: values cut short", 0x65, 0, Table(8, Cat({Words({1, -4}), Longs({0}), Words({5, 6})})), ResultBadFile},
      // Runs of one value that set more items than the plane has bytes: a delta of a few bytes
      // a run that would cost a column's writes each.
      {"e: same runs of the plane's bytes", 0x65, 0,
       Table(8, Cat({Words({4, 8}), Longs({0}), Words({1, 8}), Longs({0}), Words({1, 8}), Longs({0}), Words({1, 8}), Longs({0}), Words({1})})),
       ResultSuccess},
      {"e: same runs of more than the plane's bytes", 0x65, 0,
       Table(8, Cat({Words({5, 8}), Longs({0}), Words({1, 8}), Longs({0}), Words({1, 8}), Longs({0}), Words({1, 8}), Longs({0}),
                     Words({1, 8}), Longs({0}), Words({1})})),
       ResultBadFile},
      {"l: a table cut short", 0x6C, 0, Bytes(63, 0), ResultBadFile},
      {"l: a pointer past the delta", 0x6C, 0, [] { Bytes d = WordLists(Words({1}), Words({0, 1, -1})); d[3] = 200; return d; }(),
       ResultBadFile},
      {"l: no end mark", 0x6C, 0, WordLists(Words({1}), Words({0, 1})), ResultBadFile},
      {"l: a column past the last row", 0x6C, 0, WordLists(Words({1}), Words({12, -3, -1})), ResultBadFile},
      {"l: a column to the last row", 0x6C, 0, WordLists(Words({1}), Words({12, -2, -1})), ResultSuccess},
      {"l: a row run past the plane", 0x6C, AnimBitsLongData, WordLists(Words({1}), Words({14, -3, -1})), ResultBadFile},
      {"l: values past the delta", 0x6C, 0, WordLists(Words({1}), Words({0, 5, -1})), ResultBadFile},
      {"J: a type not known", 0x4A, 0, Words({3, 0, 1, 1, margin, 0}), ResultBadFile},
      {"J: a header cut short", 0x4A, 0, Words({1, 0}), ResultBadFile},
      {"J: an offset in the screen's margin", 0x4A, 0, Cat({Words({1, 0, 1, 1, margin - 1}), Bytes(2, 1)}), ResultBadFile},
      {"J: an offset past the frame's row", 0x4A, 0, Cat({Words({1, 0, 1, 1, margin + 4}), Bytes(2, 1)}), ResultBadFile},
      {"J: bytes past the frame's row", 0x4A, 0, Cat({Words({2, 0, 1, 2, 1, margin + 3}), Bytes(2, 1)}), ResultBadFile},
      {"J: rows past the last row", 0x4A, 0, Cat({Words({1, 0, 2, 1, 7 * 40 + margin}), Bytes(2, 1)}), ResultBadFile},
      {"J: data cut short", 0x4A, 0, Cat({Words({1, 0, 2, 1, margin}), Bytes(1, 1)}), ResultBadFile},
      {"J: a block of no rows", 0x4A, 0, Words({1, 0, 0, 1, margin, 0}), ResultBadFile},
      {"J: the last rows, the delta's end for its end", 0x4A, 0, Cat({Words({1, 1, 1, 1, 7 * 40 + margin + 3}), Bytes(2, 1)}),
       ResultSuccess},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes planes(32, 0);
    AnimPlanes frame{planes.data(), 1, 4, 8, 32};
    frame.Width = 32;
    // A copy of exactly the delta's bytes, so that a read past them is caught where reads are
    // checked.
    std::vector<uint8_t> delta(c.delta);
    EXPECT_EQ(ApplyAnimDelta(c.operation, c.bits, delta.data(), static_cast<int32_t>(delta.size()), &frame), c.result);
    // A frame of no bytes (a width of 0), and one whose width claims more than its rows hold:
    // nothing set outside them.
    for (int32_t width : {0, 400}) {
      AnimPlanes empty{planes.data(), 1, 0, 8, 0};
      empty.Width = width;
      int32_t result = ApplyAnimDelta(c.operation, c.bits, delta.data(), static_cast<int32_t>(delta.size()), &empty);
      EXPECT_TRUE(result == ResultBadFile || result == ResultSuccess || result == ResultNotSupported) << result;
      AnimPlanes narrow = frame;
      narrow.Width = width;
      result = ApplyAnimDelta(c.operation, c.bits, delta.data(), static_cast<int32_t>(delta.size()), &narrow);
      EXPECT_TRUE(result == ResultBadFile || result == ResultSuccess || result == ResultNotSupported) << result;
    }
  }
}

// Every delta the writer makes, cut at every length: refused (the lists of 'J' may end with
// the delta, so a cut there between blocks is a shorter delta), never read past its end; and
// with each byte flipped: applied or refused, never read or written outside.
TEST(AnimDelta, CutAndFlippedDeltas) {
  for (const Operation& op : allOperations) {
    if (op.code == 5 || op.code == 7 || op.code == 8) continue;
    SCOPED_TRACE(Name(op, 17, 5));
    anim::Movie movie = anim::MovingPicture(17, 21, 5, 2, op.code, op.longData);
    Bytes from = anim::FramePlanes(movie, movie.frames[0].pixels);
    Bytes delta = anim::FrameDelta(movie, from, anim::FramePlanes(movie, movie.frames[1].pixels), op.code, op.longData);
    for (size_t cut = 0; cut < delta.size(); ++cut) {
      std::vector<uint8_t> part(delta.begin(), delta.begin() + static_cast<std::ptrdiff_t>(cut));
      Bytes planes = from;
      AnimPlanes frame = FrameOf(&planes, movie);
      int32_t result = ApplyAnimDelta(op.code, BitsOf(op), part.data(), static_cast<int32_t>(part.size()), &frame);
      if (op.code == 0x4A && result == ResultSuccess) continue;
      EXPECT_EQ(result, ResultBadFile) << "cut at " << cut;
    }
    for (size_t at = 0; at < delta.size(); ++at) {
      for (uint8_t flip : {0xFF, 0x80, 0x01}) {
        std::vector<uint8_t> changed(delta);
        changed[at] ^= flip;
        Bytes planes = from;
        AnimPlanes frame = FrameOf(&planes, movie);
        int32_t result = ApplyAnimDelta(op.code, BitsOf(op), changed.data(), static_cast<int32_t>(changed.size()), &frame);
        EXPECT_TRUE(result == ResultSuccess || result == ResultBadFile) << "byte " << at << " ^ " << int(flip);
      }
    }
  }
}

TEST(AnimDelta, OperationsBuilt) {
  for (int operation : {0, 3, 5, 7, 8, 0x4A, 0x64, 0x65, 0x6C}) EXPECT_TRUE(AnimOperationBuilt(operation)) << operation;
  for (int operation : {1, 2, 4, 6, 9, 0x6A, 0x66, 0xFF}) EXPECT_FALSE(AnimOperationBuilt(operation)) << operation;
  EXPECT_TRUE(AnimFrameBuilt(0x64, AnimBitsLongData));
  EXPECT_TRUE(AnimFrameBuilt(0x6C, AnimBitsInterlaced));
  EXPECT_FALSE(AnimFrameBuilt(0x64, AnimBitsInterlaced));
  EXPECT_FALSE(AnimFrameBuilt(0x65, AnimBitsInterlaced | AnimBitsLongData));
  EXPECT_FALSE(AnimFrameBuilt(4, 0));
}
