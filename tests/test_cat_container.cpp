// The CAT primitives on real files through the kernel: the member walk, moving bytes in both
// directions, starting a CAT, finishing its size and ending an edit.
#include "filter/cat_container.h"
#include "tests/support/cat_files.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/test_host.h"

using namespace testhost;
using catfiles::CatOf;
using catfiles::CatShapeProblem;
using catfiles::CatWithoutPads;
using catfiles::DistinctPage;
using iff::Be32;
using iff::Text;

namespace {

// One file open for update; closed before the fixture checks the kernel.
class CatFileTest : public ModuleTest {
 protected:
  int32_t Open(const Bytes& content) {
    Close();
    path_ = TempPath("cat.iff");
    WriteFile(path_, content);
    file_ = KernelOpen(path_.c_str(), KernelAccessUpdate, KernelPermissionWrite);
    EXPECT_GE(file_, 0);
    return file_;
  }
  void Close() {
    if (file_ >= 0) KernelClose(file_);
    file_ = -1;
  }
  Bytes Content() { return ReadFile(path_); }
  // For fault sweeps, which check the kernel right after the call.
  int32_t ThenClose(int32_t result) {
    Close();
    return result;
  }
  int32_t Position() { return KernelSeek(file_, 0, KernelSeekCurrent); }
  void TearDown() override {
    Close();
    ModuleTest::TearDown();
  }
  std::string path_;
  int32_t file_ = -1;
};

struct WalkCase {
  const char* name;
  Bytes file;
  int32_t page;
  int32_t result;
  int32_t pages = 0;
  int32_t found = 0;
  int32_t start = 0, end = 0;
  int32_t missingPad = 0;
};

class WalkCatTest : public CatFileTest {};

// The walk sees the members the reader sees: odd sizes raised for their pad byte, whatever
// that byte holds, and it refuses any file whose members do not end exactly at its end.
TEST_F(WalkCatTest, Table) {
  const Bytes a = DistinctPage(0), b = DistinctPage(1), c = DistinctPage(2);
  const int32_t la = static_cast<int32_t>(a.size()), lb = static_cast<int32_t>(b.size()),
                lc = static_cast<int32_t>(c.size());
  const int32_t atB = 12 + la, atC = 12 + la + lb, end = atC + lc;
  const Bytes abc = CatOf({a, b, c});
  const Bytes odd = catfiles::OddMember();  // 13 bytes, 14 with its pad
  const Bytes nested = iff::Group("LIST", "ILBM", a);
  const Bytes nestedCat = iff::Group("CAT ", "ILBM", b);
  const Bytes other = catfiles::OtherForm();
  const Bytes oddPage = iff::Cat({Text("FORM"), Be32(5), Text("ILBMx")});
  auto member = [](uint32_t size) { return iff::Cat({Text("FORM"), Be32(size), Text("ILBM")}); };
  Bytes oddWithPad7 = CatOf({odd, a});
  oddWithPad7[12 + 13] = 7;  // a pad byte that is not zero is still a pad byte

  const WalkCase cases[] = {
      {"page 1", abc, 1, 1, 3, 1, 12, atB},
      {"page 0 is page 1", abc, 0, 1, 3, 1, 12, atB},
      {"middle page", abc, 2, 1, 3, 1, atB, atC},
      {"last page", abc, 3, 1, 3, 1, atC, end},
      {"past the count: the last page", abc, 4, 1, 3, 0, atC, end},
      {"negative: the last page", abc, -1, 1, 3, 0, atC, end},
      {"most negative", abc, INT32_MIN, 1, 3, 0, atC, end},
      {"header only", CatOf({}), -1, 1, 0, 0, 0, 0},
      {"no page among other members", CatOf({other, nested, nestedCat, odd}), 1, 1, 0, 0, 0, 0},
      {"other members neither counted nor entered", CatOf({nested, b, other, nestedCat}), -1, 1, 1, 0,
       12 + static_cast<int32_t>(nested.size()), 12 + static_cast<int32_t>(nested.size()) + lb},
      {"odd member and its pad byte", CatOf({odd, a}), 1, 1, 1, 1, 26, 26 + la},
      {"a pad byte of any value", oddWithPad7, 1, 1, 1, 1, 26, 26 + la},
      {"odd page with its pad byte", CatOf({oddPage, a}), 2, 1, 2, 1, 26, 26 + la},
      {"last odd member without its pad byte", CatWithoutPads({a, odd}), -1, 1, 1, 0, 12, atB, 1},
      {"last odd page without its pad byte", CatWithoutPads({a, oddPage}), 2, 1, 2, 1, atB, atB + 14, 1},
      {"odd member without pad in the middle", CatWithoutPads({odd, a}), -1, ResultBadFile},
      {"page reaching past the end", iff::Cat({CatOf({a}), member(1000)}), -1, ResultBadFile},
      {"size from 0x80000000 on", iff::Cat({CatOf({a}), member(0x80000000u)}), -1, ResultBadFile},
      {"size wrapping backwards", iff::Cat({CatOf({a}), member(0xFFFFFFF8u)}), 1, ResultBadFile},
      {"member smaller than its header", iff::Cat({CatOf({a}), member(2), Bytes(8, 0)}), -1, ResultBadFile},
      {"one byte over", iff::Cat({CatOf({a}), Bytes(1, 0)}), -1, ResultBadFile},
      {"eleven bytes over", iff::Cat({abc, Bytes(11, 0)}), -1, ResultBadFile},
      {"a header's worth over", iff::Cat({CatOf({a}), Text("FORM"), Be32(4)}), 1, ResultBadFile},
      {"shorter than a CAT header", Text("CAT IL"), -1, ResultBadFile},
  };
  for (const WalkCase& wc : cases) {
    SCOPED_TRACE(wc.name);
    int32_t file = Open(wc.file);
    CatWalk walk;
    ASSERT_EQ(WalkCat(file, wc.page, &walk), wc.result);
    if (wc.result != ResultSuccess) continue;
    EXPECT_EQ(walk.length, static_cast<int32_t>(wc.file.size()));
    EXPECT_EQ(walk.pages, wc.pages);
    EXPECT_EQ(walk.pageFound, wc.found);
    if (wc.pages > 0) {
      EXPECT_EQ(walk.pageStart, wc.start);
      EXPECT_EQ(walk.pageEnd, wc.end);
    }
    EXPECT_EQ(walk.missingPad, wc.missingPad);
  }
}

// A read that fails, ends early or hands over a header in pieces, and a failing seek, are
// tried again and the walk comes out whole; a call that keeps failing gives its code.
TEST_F(WalkCatTest, KernelFaults) {
  const Bytes abc = CatOf({DistinctPage(0), DistinctPage(1), DistinctPage(2)});
  SweepFaults([&] { Open(abc); },
              [&] {
                CatWalk walk;
                int32_t result = WalkCat(file_, 2, &walk);
                if (result == ResultSuccess) {
                  EXPECT_EQ(walk.pages, 3);
                  EXPECT_EQ(walk.pageStart, 12 + static_cast<int32_t>(DistinctPage(0).size()));
                }
                return ThenClose(result);
              },
              [&](const FaultRun& run) { EXPECT_EQ(run.result, run.sticky ? FailureCode(run.kind) : ResultSuccess); },
              {TkCallRead, TkCallSeek}, SweepAll);
}

// A file of distinct bytes, so every moved byte shows where it came from.
Bytes Pattern(size_t length) {
  Bytes out(length);
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return out;
}

struct MoveCase {
  const char* name;
  size_t length;
  int32_t destination, source, count;
};

Bytes Moved(Bytes old, size_t d, size_t s, size_t count) {
  Bytes piece(old.begin() + static_cast<long>(s), old.begin() + static_cast<long>(s + count));
  if (old.size() < d + count) old.resize(d + count);
  std::copy(piece.begin(), piece.end(), old.begin() + static_cast<long>(d));
  return old;
}

class MoveBytesTest : public CatFileTest {};

TEST_F(MoveBytesTest, BothDirectionsAndBothBufferSizes) {
  const MoveCase cases[] = {
      {"forward, shorter than a piece", 500, 100, 300, 200},
      {"forward, a multiple of the small piece", 100 + 2048, 10, 100, 2048},
      {"forward, overlapping", 5000, 3, 1000, 4000},
      {"backward, overlapping", 5000, 1100, 1000, 3900},
      {"backward, beyond the old end", 3000, 2900, 1000, 1500},
      {"same place", 900, 400, 400, 500},
      {"nothing", 900, 10, 400, 0},
      {"forward across large pieces", 300000, 12, 70000, 230000},
      {"backward across large pieces", 300000, 70000, 12, 229988},
  };
  for (int32_t small : {0, 1}) {
    for (const MoveCase& mc : cases) {
      SCOPED_TRACE(std::string(mc.name) + (small ? ", small buffer" : ""));
      const Bytes old = Pattern(mc.length);
      int32_t file = Open(old);
      CatEdit edit{file, static_cast<int32_t>(old.size()), 0, nullptr, 0};
      if (small) TkFailCall(TkCallAllocate, 1, 0);  // the large buffer cannot be had
      ASSERT_EQ(TakeMoveBuffer(&edit, mc.count), ResultSuccess);
      EXPECT_EQ(edit.bufferBytes, small ? CatMovePieceSmall : std::max<int32_t>(mc.count, CatMovePieceMin));
      ASSERT_EQ(MoveBytes(&edit, mc.destination, mc.source, mc.count), ResultSuccess);
      ReleaseMoveBuffer(&edit);
      Close();
      EXPECT_TRUE(Content() == Moved(old, static_cast<size_t>(mc.destination), static_cast<size_t>(mc.source),
                                     static_cast<size_t>(mc.count)));
    }
  }
}

TEST_F(MoveBytesTest, BufferSizes) {
  int32_t file = Open(Pattern(10));
  struct {
    int64_t bytes;
    int32_t piece;
  } const sizes[] = {{0, CatMovePieceMin}, {100000, 100000}, {int64_t{1} << 40, CatMovePieceMax}};
  for (const auto& size : sizes) {
    CatEdit edit{file, 10, 0, nullptr, 0};
    ASSERT_EQ(TakeMoveBuffer(&edit, size.bytes), ResultSuccess);
    EXPECT_EQ(edit.bufferBytes, size.piece);
    ReleaseMoveBuffer(&edit);
  }
  CatEdit edit{file, 10, 0, nullptr, 0};
  TkFailCall(TkCallAllocate, 1, 1);
  EXPECT_EQ(TakeMoveBuffer(&edit, 100), ResultNoWorkMemory);
  EXPECT_EQ(edit.buffer, nullptr);
}

// Every kernel call of a move failing once or cut short is tried again and the move comes
// out whole. A call that keeps failing gives the matching code, with the overwrite mark set
// exactly when a write below the old end reported a byte written.
TEST_F(MoveBytesTest, KernelFailures) {
  const Bytes old = Pattern(3000);
  for (bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    int32_t d = forward ? 100 : 1500, s = forward ? 1300 : 200, count = forward ? 1700 : 1500;
    CatEdit edit{};
    SweepFaults([&] { Open(old); },
                [&] {
                  edit = CatEdit{file_, 1976, 0, nullptr, 0};
                  TkFailCall(TkCallAllocate, 1, 0);
                  int32_t result = TakeMoveBuffer(&edit, count);
                  if (result == ResultSuccess) result = MoveBytes(&edit, d, s, count);
                  ReleaseMoveBuffer(&edit);
                  return ThenClose(result);
                },
                [&](const FaultRun& run) {
                  if (!run.sticky) {
                    EXPECT_EQ(run.result, ResultSuccess);
                    EXPECT_TRUE(Content() == Moved(old, static_cast<size_t>(d), static_cast<size_t>(s),
                                                   static_cast<size_t>(count)));
                    return;
                  }
                  EXPECT_EQ(run.result, FailureCode(run.kind));
                  // Pieces of 1024 bytes, each a seek, a read, a seek and a write. Forward,
                  // the first write lands on old bytes; backward, the first one lands at
                  // 1976, the old end, and the second one, below it, is the one that fails.
                  bool overwrote = forward && ((run.kind == TkCallWrite && run.n >= 2) ||
                                               (run.kind == TkCallSeek && run.n >= 3) ||
                                               (run.kind == TkCallRead && run.n >= 2));
                  EXPECT_EQ(edit.touched != 0, overwrote);
                },
                {TkCallRead, TkCallWrite, TkCallSeek}, SweepAll);
    Close();
  }
}

class CatHeaderTest : public CatFileTest {};

TEST_F(CatHeaderTest, WriteCatHeaderReturnsToItsPosition) {
  const Bytes header = iff::Cat({Text("CAT "), Be32(0), Text("ILBM")});
  int32_t file = Open(Bytes());
  ASSERT_EQ(WriteCatHeader(file), ResultSuccess);
  EXPECT_EQ(Position(), 12);  // a new file continues behind the header

  const Bytes old = Pattern(40);
  file = Open(old);
  ASSERT_EQ(KernelSeek(file, 17, KernelSeekStart), 17);
  ASSERT_EQ(WriteCatHeader(file), ResultSuccess);
  EXPECT_EQ(Position(), 17);
  Close();
  Bytes expected = old;
  std::copy(header.begin(), header.end(), expected.begin());
  EXPECT_EQ(Content(), expected);
}

TEST_F(CatHeaderTest, FinishCat) {
  struct {
    const char* name;
    Bytes file;
    uint32_t size;
    size_t length;
  } const cases[] = {
      {"header only", CatOf({}), 4, 12},
      {"even length", CatOf({DistinctPage(0)}), static_cast<uint32_t>(DistinctPage(0).size() + 4),
       DistinctPage(0).size() + 12},
      {"odd length gains a zero byte", iff::Cat({CatOf({}), catfiles::OddMember()}), 18, 26},
      {"stale size is replaced", iff::GroupSized("CAT ", 99999, "ILBM", DistinctPage(1)),
       static_cast<uint32_t>(DistinctPage(1).size() + 4), DistinctPage(1).size() + 12},
  };
  for (const auto& fc : cases) {
    SCOPED_TRACE(fc.name);
    int32_t file = Open(fc.file);
    ASSERT_EQ(FinishCat(file), ResultSuccess);
    EXPECT_EQ(Position(), 8);
    Close();
    Bytes now = Content();
    ASSERT_EQ(now.size(), fc.length);
    EXPECT_EQ(Bytes(now.begin() + 4, now.begin() + 8), Be32(fc.size));
    EXPECT_EQ(Bytes(now.begin() + 8, now.begin() + static_cast<long>(fc.file.size())),
              Bytes(fc.file.begin() + 8, fc.file.end()));
    if (fc.length > fc.file.size()) { EXPECT_EQ(now.back(), 0); }
  }
}

TEST_F(CatHeaderTest, KernelFailures) {
  const Bytes odd = iff::Cat({CatOf({}), catfiles::OddMember()});
  auto expected = [](const FaultRun& run) {
    return run.kind == TkCallWrite ? ResultWriteFailed : ResultSeekFailed;
  };
  // FinishCat ends every edit: a call that fails once or comes out short is tried again.
  SweepFaults([&] { Open(odd); }, [&] { return ThenClose(FinishCat(file_)); },
              [&](const FaultRun& run) {
                if (run.sticky) {
                  EXPECT_EQ(run.result, expected(run));
                  return;
                }
                EXPECT_EQ(run.result, ResultSuccess);
                EXPECT_EQ(CatShapeProblem(Content()), "");
              },
              {TkCallWrite, TkCallSeek}, SweepAll);
  // WriteCatHeader starts a new file, with nothing to lose: a short write is continued, a
  // failure reported.
  SweepFaults([&] { Open(odd); }, [&] { return ThenClose(WriteCatHeader(file_)); },
              [&](const FaultRun& run) {
                EXPECT_EQ(run.result, run.shortened && run.limit > 0 ? ResultSuccess : expected(run));
              },
              {TkCallWrite, TkCallSeek}, SweepFailing | SweepShortToOne | SweepShortToZero);
  Close();
}

}  // namespace
