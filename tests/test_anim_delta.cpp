// The vertical deltas of IFF ANIM frames (operations 5, 7 and 8) on their own: every delta
// the tests' ANIM writer makes turns the planes of one frame into those of the next, and
// deltas that point outside their data or their frame are refused.
#include <gtest/gtest.h>

#include "filter/anim_delta.h"
#include "host/results.h"
#include "support/anim_files.h"

namespace {

using iff::Bytes;

struct Operation {
  int code;
  bool longData;
};

TEST(AnimDelta, WritersDeltasMakeTheNextFrame) {
  const Operation operations[] = {{5, false}, {7, false}, {7, true}, {8, false}, {8, true}};
  for (const Operation& op : operations) {
    for (uint16_t width : {1, 17, 320}) {
      for (uint8_t planes : {1, 5, 8}) {
        SCOPED_TRACE(std::to_string(op.code) + (op.longData ? " long " : " ") + std::to_string(width) + " x " +
                     std::to_string(planes));
        anim::Movie movie = anim::MovingPicture(width, 21, planes, 6, op.code, op.longData);
        int rowBytes = ((width + 15) / 8) & ~1;
        for (size_t k = 1; k < movie.frames.size(); ++k) {
          Bytes from = anim::FramePlanes(movie, movie.frames[k - 1].pixels);
          Bytes to = anim::FramePlanes(movie, movie.frames[k].pixels);
          Bytes delta = anim::VerticalDelta(movie, from, to, op.code, op.longData);
          AnimPlanes frame{from.data(), planes, rowBytes, 21, rowBytes * 21};
          ASSERT_EQ(ApplyAnimDelta(op.code, op.longData ? uint32_t{AnimBitsLongData} : 0u, delta.data(),
                                   static_cast<int32_t>(delta.size()), &frame),
                    ResultSuccess);
          EXPECT_TRUE(from == to) << "frame " << k;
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
  EXPECT_EQ(ApplyAnimDelta(3, 0, long7.data(), static_cast<int32_t>(long7.size()), &two), ResultNotSupported);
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
