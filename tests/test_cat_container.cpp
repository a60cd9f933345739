// The CAT primitives on real files through the kernel: the page walk, moving a file's tail
// in both directions, starting a CAT and finishing its size.
#include "filter/cat_container.h"
#include "support/cat_files.h"
#include "support/fault_sweep.h"
#include "support/test_host.h"

using namespace testhost;
using catfiles::CatOf;
using catfiles::CatShapeProblem;
using catfiles::DistinctPage;
using iff::Be32;
using iff::Text;

namespace {

constexpr int32_t kUntouched = 0x5A5A5A5A;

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

struct FindCase {
  const char* name;
  Bytes file;
  int32_t page;
  int32_t result;
  int32_t start = kUntouched;
  int32_t last = 0;
};

class FindCatPageTest : public CatFileTest {};

TEST_F(FindCatPageTest, Table) {
  const Bytes a = DistinctPage(0), b = DistinctPage(1), c = DistinctPage(2);
  const int32_t la = static_cast<int32_t>(a.size()), lb = static_cast<int32_t>(b.size()),
                lc = static_cast<int32_t>(c.size());
  const int32_t atB = 12 + la, atC = 12 + la + lb;
  const Bytes abc = CatOf({a, b, c});
  const Bytes odd = catfiles::OddMember();  // 13 bytes
  const Bytes nested = iff::Group("LIST", "ILBM", a);
  const Bytes nestedCat = iff::Group("CAT ", "ILBM", b);
  const Bytes other = catfiles::OtherForm();
  auto member = [](uint32_t size) { return iff::Cat({Text("FORM"), Be32(size), Text("ILBM")}); };

  const FindCase cases[] = {
      {"page 1", abc, 1, 1, 12, atB - 1},
      {"page 0 is page 1", abc, 0, 1, 12, atB - 1},
      {"middle page", abc, 2, 2, atB, atC - 1},
      {"last page", abc, 3, 3, atC, atC + lc - 1},
      {"past the count: the last page", abc, 4, 3, atC, atC + lc - 1},
      {"negative counts all", abc, -1, 3, atC, atC + lc - 1},
      {"most negative counts all", abc, INT32_MIN, 3, atC, atC + lc - 1},
      {"header only", CatOf({}), -1, 0},
      {"no page: start untouched, last 0", CatOf({other, nested, nestedCat, odd}), 1, 0},
      {"other members neither counted nor entered", CatOf({nested, b, other, nestedCat}), -1, 1,
       12 + static_cast<int32_t>(nested.size()),
       12 + static_cast<int32_t>(nested.size()) + lb - 1},
      {"odd member leads to an odd offset", CatOf({odd, a}), 1, 1, 25, 25 + la - 1},
      {"odd page size is not padded", CatOf({iff::Cat({Text("FORM"), Be32(5), Text("ILBMx")}), a}), -1, 2,
       25, 25 + la - 1},
      {"page reaching past the end still counts", iff::Cat({CatOf({a}), member(1000)}), -1, 2, atB, atB + 1007},
      {"the walk stops at the page asked for", iff::Cat({CatOf({a}), member(0xFFFFFFF0u)}), 1, 1, 12, atB - 1},
      {"size from 0x80000000 on", iff::Cat({CatOf({a}), member(0x80000000u)}), -1, ResultBadFile, 12, 0},
      {"size wrapping backwards", iff::Cat({CatOf({a}), member(0xFFFFFFF8u)}), -1, ResultBadFile, 12, 0},
      {"size beyond the last position", iff::Cat({CatOf({a}), member(0x7FFFFFF8u)}), -1, ResultBadFile, 12, 0},
      {"member smaller than its header", iff::Cat({CatOf({a}), member(2), Bytes(8, 0)}), -1, ResultBadFile, 12, 0},
      {"pad byte of an odd CAT ends the walk", iff::Cat({CatOf({a, odd}), Bytes(1, 0)}), -1, 1, 12, atB - 1},
      {"one byte at an even offset is a short header", iff::Cat({CatOf({a}), Bytes(1, 0)}), -1, ResultReadFailed},
      {"short member header", iff::Cat({abc, Bytes(5, 0)}), -1, ResultReadFailed, atC, 0},
      {"short header after the pages", iff::Cat({CatOf({a}), Text("FORM")}), 2, ResultReadFailed, 12, 0},
  };
  for (const FindCase& fc : cases) {
    SCOPED_TRACE(fc.name);
    int32_t file = Open(fc.file);
    int32_t start = kUntouched, last = kUntouched;
    EXPECT_EQ(FindCatPage(file, fc.page, &start, &last), fc.result);
    if (fc.result >= 0) {
      EXPECT_EQ(start, fc.start);
      EXPECT_EQ(last, fc.last);
    } else if (fc.start != kUntouched) {
      EXPECT_EQ(start, fc.start);  // the pages met before the failure
    }
  }
}

TEST_F(FindCatPageTest, KernelFailures) {
  const Bytes abc = CatOf({DistinctPage(0), DistinctPage(1), DistinctPage(2)});
  for (int32_t kind : {TkCallRead, TkCallSeek}) {
    for (int n = 1; n <= 3; ++n) {
      int32_t file = Open(abc);
      TkFailCall(kind, n, 0);
      int32_t start = 0, last = 0;
      EXPECT_EQ(FindCatPage(file, -1, &start, &last), kind == TkCallRead ? ResultReadFailed : ResultSeekFailed)
          << "call " << n;
      TkResetFaults();
    }
  }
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
  int32_t destination, source;
};

Bytes Moved(const Bytes& old, size_t d, size_t s) {
  if (d <= s) {
    Bytes out(old.begin(), old.begin() + static_cast<long>(d));
    out.insert(out.end(), old.begin() + static_cast<long>(s), old.end());
    return out;
  }
  return Bytes();  // opening a gap: checked piecewise
}

class MoveFileTailTest : public CatFileTest {};

TEST_F(MoveFileTailTest, ClosingAndOpeningGaps) {
  const MoveCase cases[] = {
      {"close, tail shorter than the buffer", 500, 100, 300},
      {"close, tail a multiple of the buffer", 100 + 2048, 10, 100},
      {"close, tail longer than the buffer", 5000, 3, 1000},
      {"close, gap longer than the tail", 3000, 12, 2900},
      {"close, source at the end cuts at the destination", 700, 200, 700},
      {"same place", 900, 400, 400},
      {"open, gap smaller than the tail", 3000, 1100, 1000},
      {"open, gap larger than the tail", 1500, 3000, 1400},
      {"open, both beyond the buffer", 5000, 2200, 100},
      {"open, nothing behind the source", 800, 810, 800},
  };
  for (const MoveCase& mc : cases) {
    SCOPED_TRACE(mc.name);
    const Bytes old = Pattern(mc.length);
    int32_t file = Open(old);
    ASSERT_EQ(MoveFileTail(file, mc.destination, mc.source), ResultSuccess);
    Close();
    Bytes now = Content();
    size_t d = static_cast<size_t>(mc.destination), s = static_cast<size_t>(mc.source);
    if (d <= s) {
      EXPECT_EQ(now, Moved(old, d, s));
      continue;
    }
    // The file grows by the gap; what lies in the gap is the caller's to fill.
    ASSERT_EQ(now.size(), old.size() + (d - s));
    EXPECT_EQ(Bytes(now.begin(), now.begin() + static_cast<long>(s)), Bytes(old.begin(), old.begin() + static_cast<long>(s)));
    EXPECT_EQ(Bytes(now.begin() + static_cast<long>(d), now.end()), Bytes(old.begin() + static_cast<long>(s), old.end()));
  }
}

// Every kernel call of a move failing or cut short: the matching code, and where the kernel
// cut a read short the move still completes.
TEST_F(MoveFileTailTest, KernelFailures) {
  const Bytes old = Pattern(3000);
  for (bool closing : {true, false}) {
    SCOPED_TRACE(closing ? "closing" : "opening");
    int32_t d = closing ? 100 : 1500, s = closing ? 1300 : 200;
    SweepFaults([&] { Open(old); },
                [&] { return ThenClose(MoveFileTail(file_, d, s)); },
                [&](const FaultRun& run) {
                  // A short read is no failure; nor is a "short" write of no more bytes than
                  // the limit (the cut): then the move must be complete.
                  if (run.shortened && (run.kind == TkCallRead || run.result == ResultSuccess)) {
                    EXPECT_EQ(run.result, ResultSuccess);
                    Bytes now = Content();
                    if (closing) {
                      EXPECT_EQ(now, Moved(old, static_cast<size_t>(d), static_cast<size_t>(s)));
                    } else {
                      EXPECT_EQ(Bytes(now.begin() + d, now.end()), Bytes(old.begin() + s, old.end()));
                    }
                    return;
                  }
                  EXPECT_EQ(run.result, FailureCode(run.kind));
                });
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
  SweepFaults([&] { Open(odd); }, [&] { return ThenClose(FinishCat(file_)); },
              [&](const FaultRun& run) {
                if (run.shortened && run.n == 1) {  // the 1-byte pad cannot be cut short
                  EXPECT_EQ(run.result, ResultSuccess);
                  EXPECT_EQ(CatShapeProblem(Content()), "");
                  return;
                }
                EXPECT_EQ(run.result, expected(run));
              },
              {TkCallWrite, TkCallSeek});
  SweepFaults([&] { Open(odd); }, [&] { return ThenClose(WriteCatHeader(file_)); },
              [&](const FaultRun& run) { EXPECT_EQ(run.result, expected(run)); },
              {TkCallWrite, TkCallSeek});
  Close();
}

}  // namespace
