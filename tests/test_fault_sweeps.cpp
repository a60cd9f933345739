// Every allocation, read, write and seek an export makes, failed in turn: no crash, a result
// code, nothing left allocated or open, and nothing the user had is lost.
#include <cstdio>
#include <iostream>

#include "Common/iff_format.h"
#include "tests/support/edit_oracle.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/cat_files.h"
#include "tests/support/form_files.h"
#include "tests/support/host_load.h"
#include "tests/support/host_save.h"
#include "tests/support/page_looks.h"

using namespace testhost;

namespace {

class FaultSweep : public ModuleTest {};

Bytes ThreePageCat() {
  return iff::Group("CAT ", "ILBM", iff::Cat({iff::Page(iff::PaletteShape(40)),
                                              iff::Page(iff::HamShape(20, 2, CompressionByteRun1)),
                                              iff::Page(iff::DeepShape(9, 2, CompressionByteRun1))}));
}

TEST_F(FaultSweep, Describe) {
  std::string path = TempPath("cat.iff");
  FileInfo info{};
  for (uint32_t page : {1u, 2u}) {
    SCOPED_TRACE("page " + std::to_string(page));
    int64_t runs = SweepFaults([&] { WriteFile(path, ThreePageCat()); },
                               [&] {
                                 info = FileInfo{};
                                 return Describe(path, page, &info);
                               },
                               [&](const FaultRun& run) {
                                 // Headers handed over in pieces are read whole.
                                 if (run.shortened && run.limit == 1) { EXPECT_EQ(run.result, ResultSuccess); }
                                 // A failure is never reported as success with a wrong page
                                 // or a wrong page count.
                                 if (run.result == ResultSuccess) {
                                   EXPECT_EQ(info.PageCount, 3);
                                   EXPECT_EQ(info.PageNumber, page);
                                   EXPECT_EQ(info.BitsPerPixel, page == 1 ? 3 : 24);
                                   EXPECT_EQ(info.Width, page == 1 ? 40u : 20u);
                                 } else {
                                   EXPECT_LT(run.result, 0);
                                 }
                               },
                               {TkCallAllocate, TkCallRead, TkCallSeek}, SweepAll);
    EXPECT_GT(runs, 10);
  }
}

// A page inside another group is no page of the CAT: a failed seek past that group must not
// let the walk read the group's contents as members and count the page inside.
TEST_F(FaultSweep, DescribeNeverCountsAPageInsideAGroup) {
  std::string path = TempPath("nested.iff");
  iff::PageShape inner, outer;
  inner.width = 12;
  outer.width = 30;
  const Bytes file = iff::Group("CAT ", "ILBM", iff::Cat({iff::Group("LIST", "ILBM", iff::Page(inner)), iff::Page(outer)}));
  FileInfo info{};
  int64_t runs = SweepFaults([&] { WriteFile(path, file); },
                             [&] {
                               info = FileInfo{};
                               return Describe(path, 1, &info);
                             },
                             [&](const FaultRun& run) {
                               if (run.result == ResultSuccess) {
                                 EXPECT_EQ(info.PageCount, 1);
                                 EXPECT_EQ(info.Width, 30u);
                               } else {
                                 EXPECT_LT(run.result, 0);
                               }
                             },
                             {TkCallSeek}, SweepAll);
  EXPECT_GT(runs, 3);
}

// Loads under every kernel failure: either the very pixels of a clean load, or a failure
// code with nothing left behind. Never a success with wrong pixels.
TEST_F(FaultSweep, Load) {
  struct Source {
    std::string name;
    Bytes bytes;
    uint32_t page;
  };
  std::vector<Source> sources = {{"cat.iff", ThreePageCat(), 2}, {"cat-deep.iff", ThreePageCat(), 3}};
  // The other body layouts: chunky rows, contiguous planes, vertical word runs.
  forms::Picture picture{37, 24, 5};
  sources.push_back({"pbm-packed.iff", forms::PbmPage(picture, true), 1});
  sources.push_back({"pbm-raw.iff", forms::PbmPage(picture, false), 1});
  sources.push_back({"acbm.iff", forms::AcbmPage(picture), 1});
  sources.push_back({"vdat.iff", forms::VdatPage(picture), 1});
  // Line palettes: the chunk read whole, Huffman data decoded, HAM through the registers.
  forms::LinePicture lines;
  lines.picture = picture;
  lines.huffman = true;
  lines.packed = true;
  sources.push_back({"pchg-huffman.iff", forms::LinePalettePage(lines), 1});
  lines.picture = {19, 6, 6, forms::Pattern::Noisy, true};
  lines.chunk = forms::LineChunk::Sham;
  sources.push_back({"sham-ham6.iff", forms::LinePalettePage(lines), 1});
  if (HaveCorpus()) {
    for (const char* name : {"zigimg/sample-ilbm-4bit-compressed-atari.iff", "zigimg/sample-8bit.acbm", "zigimg/sample-ehb.iff"}) {
      sources.push_back({std::string(name).substr(7), ReadFile(CorpusPath(name)), 1});
    }
  }
  if (HavePeerFiles()) {
    for (const char* name : {"cmap5-packed", "cmap8-raw", "deep24-packed", "ham8-packed", "ham6-raw"}) {
      sources.push_back({std::string(name) + ".iff", ReadFile(PeerPath(std::string(name) + ".iff")), 1});
    }
  }
  for (const Source& source : sources) {
    SCOPED_TRACE(source.name);
    std::string path = TempPath(source.name);
    WriteFile(path, source.bytes);
    LoadSettings settings;
    settings.page = source.page;
    LoadedPage clean = LoadPage(path, settings);
    ASSERT_EQ(clean.result, ResultSuccess);
    Bytes pixels = PageRgb(clean);
    settings.shapeKnown = true;
    settings.width = clean.width;
    settings.height = clean.height;
    settings.bitsPerPixel = clean.bitsPerPixel;
    LoadedPage page;
    SweepFaults([&] { WriteFile(path, source.bytes); },
                [&] {
                  page = LoadPage(path, settings);
                  return page.result;
                },
                [&](const FaultRun& run) {
                  if (run.result == ResultSuccess) {
                    EXPECT_EQ(PageRgb(page), pixels);
                  } else {
                    EXPECT_LT(run.result, 0);
                    EXPECT_LT(page.rows.size(), clean.rows.size());
                  }
                },
                {TkCallAllocate, TkCallRead, TkCallSeek, TkCallAttach});
  }
}

// Saves into and deletions from an existing file under every kernel fault: each call
// failing once and each read and write cut to 1 byte and to nothing. Every one of them
// either succeeds with exactly the new page list or fails with the old file byte for byte,
// on small layouts and on a CAT of several megabytes, whose moves take more than one piece,
// and also when the large move buffer could not be had and the moves go by 1024 bytes.
// Failing for good may stop an edit half way, so there only the codes, the kernel and the
// old-or-new page lists of successes are checked.
struct EditWay {
  const char* name;
  int32_t format;
  uint32_t options;
  int32_t page;            // for a save; 0 means a deletion of page 1
  std::vector<int> after;  // old page indexes, -1 for the new page
  bool moves;              // whether it takes a move buffer
};

const EditWay kEditWays[] = {
    {"append", FormatIlbmCat, 0, 4, {0, 1, 2, -1}, false},
    {"insert at 1", FormatIlbmCat, SaveOptionInsert, 1, {-1, 0, 1, 2}, true},
    {"replace 1", FormatIlbmCat, SaveOptionReplace, 1, {-1, 1, 2}, true},
    {"replace 2", FormatIlbmCatRaw, SaveOptionReplace, 2, {0, -1, 2}, true},
    {"delete 1", 0, 0, 0, {1, 2}, true},
    {"start afresh", FormatIlbmCat, 0, 1, {-1}, true},
    {"single page over it", FormatIlbm, 0, 1, {-1}, true},
};

struct EditLayout {
  const char* name;
  Bytes file;
  bool large;
};

// What the sweeps of one edit found; every count but `runs` and `stickyLost` is to be 0.
struct EditTally {
  int64_t runs = 0, lost = 0, failedWithNewPages = 0, notOldFile = 0, sticky = 0, stickyLost = 0;
  HalfDoneList lostRuns;
};

EditLayout SmallLayout() {
  using catfiles::DistinctPage;
  return {"small", catfiles::CatOf({DistinctPage(0, true), catfiles::OddMember(), DistinctPage(1), DistinctPage(2, true)}),
          false};
}

EditLayout LargeLayout() {
  using catfiles::LargePage;
  return {"2 MB", catfiles::CatOf({LargePage(0, 900000), LargePage(1, 700000), catfiles::OddMember(), LargePage(2, 520000)}),
          true};
}

void SweepEdits(const EditLayout& layout, bool smallBuffer) {
  std::string path = TempPath("pages.iff");
  const SaveImage image = RandomImage(200, 40, 8, 3);
  std::string alone = TempPath("alone.iff");
  {
    SaveHost host;
    std::remove(alone.c_str());
    SetUpSave(&host, image, alone, FormatIlbm);
    ASSERT_EQ(Save(&host), ResultSuccess);
  }
  const Bytes newPage = LookAtPages(alone).pages.at(0);

  const Bytes& original = layout.file;
  WriteFile(path, original);
  const PageLooks before = LookAtPages(path);
  ASSERT_EQ(before.pages.size(), 3u);
  for (const EditWay& way : kEditWays) {
    if (smallBuffer && !way.moves) continue;
    std::string name = std::string(layout.name) + (smallBuffer ? ", 1024-byte pieces, " : ", ") + way.name;
    SCOPED_TRACE(name);
    bool deletion = way.page == 0;
    EditExpectation expected{original, {}, before.pages};
    for (int index : way.after) expected.newPages.push_back(index < 0 ? newPage : before.pages[index]);
    SaveHost host;
    auto edit = [&] {
      if (deletion) {
        DeletePageRequest request{};
        request.FileName = path.c_str();
        request.PageNumber = 1;
        return fltDeletePage(&request);
      }
      host = SaveHost{};
      SetUpSave(&host, image, path, way.format);
      host.options.Flags = way.options;
      host.options.PageNumber = way.page;
      return Save(&host);
    };
    SweepPlan plan;
    plan.kinds = {TkCallOpen, TkCallAllocate, TkCallRead, TkCallWrite, TkCallSeek};
    plan.modes = SweepFailing | SweepShortToOne | SweepShortToZero | (layout.large || smallBuffer ? 0 : SweepSticky);
    if (smallBuffer) {
      // The move buffer is the last allocation of an edit: failing it leaves the
      // 1024-byte one, which is then one allocation more.
      WriteFile(path, original);
      TkResetFaults();
      ASSERT_EQ(edit(), ResultSuccess);
      int64_t allocations = TkCallCount(TkCallAllocate);
      plan.arm = [allocations] { TkFailCall(TkCallAllocate, allocations, 0); };
      WriteFile(path, original);
      TkResetFaults();
      plan.arm();
      ASSERT_EQ(edit(), ResultSuccess);
      ASSERT_EQ(TkCallCount(TkCallAllocate), allocations + 1);
      TkResetFaults();
      plan.kinds = {TkCallOpen, TkCallRead, TkCallWrite, TkCallSeek};
      if (layout.large) {
        // Thousands of 1024-byte pieces, each the same seek, read, seek and write of one
        // loop. Every call of every loop, at every place a move begins or ends, is met in
        // the full sweeps of the small layouts with this buffer (whose moves take several
        // pieces too) and of this file with the large one; what the many pieces add is
        // the same handling of a fault at more places. So only a sample: the first and
        // last calls of each kind, where the edit's own steps lie (the walks, growing the
        // file, the first pieces, the cut and the CAT size), and a few calls around a
        // third and two thirds of the way, inside the long moves.
        plan.sample = [](int32_t, int64_t n, int64_t count) {
          int64_t third = count / 3;
          return n <= 8 || n > count - 8 || (n >= third && n < third + 3) || (n >= 2 * third && n < 2 * third + 3);
        };
      }
    }
    // A success retried past its fault writes the very bytes of a clean run, which are
    // judged once; any other file is judged by its pages.
    WriteFile(path, original);
    TkResetFaults();
    if (plan.arm) plan.arm();
    ASSERT_EQ(edit(), ResultSuccess);
    TkResetFaults();
    ASSERT_EQ(JudgeEdit(path, ResultSuccess, expected), EditOutcome::NewPages);
    const Bytes clean = ReadFile(path);
    EditTally tally;
    SweepFaults([&] { WriteFile(path, original); }, edit,
                [&](const FaultRun& run) {
                  if (!deletion) { EXPECT_EQ(host.endCalls, host.begins.empty() ? 0 : 1); }
                  if (run.result != ResultSuccess) { EXPECT_LT(run.result, 0); }
                  EditOutcome outcome = run.result == ResultSuccess && ReadFile(path) == clean
                                            ? EditOutcome::NewPages
                                            : JudgeEdit(path, run.result, expected);
                  EXPECT_NE(outcome, EditOutcome::WrongSuccess);
                  PagesAfter kept = outcome == EditOutcome::NewPages  ? PagesAfter::NewPages
                                    : outcome == EditOutcome::OldFile ? PagesAfter::OldPages
                                                                      : PagesKept(path, expected);
                  if (run.sticky) {
                    ++tally.sticky;
                    if (kept == PagesAfter::Lost) ++tally.stickyLost;
                    return;
                  }
                  ++tally.runs;
                  if (kept == PagesAfter::Lost) {
                    ++tally.lost;
                    tally.lostRuns.Add(run);
                  }
                  if (run.result != ResultSuccess && kept == PagesAfter::NewPages) ++tally.failedWithNewPages;
                  if (outcome == EditOutcome::HalfDone) ++tally.notOldFile;
                },
                plan);
    std::cout << name << ": " << tally.runs << " single faults, " << tally.lost << " lose a page, "
              << tally.failedWithNewPages << " fail with the new pages in place, " << tally.notOldFile
              << " fail without the old file; " << tally.sticky << " failing for good, " << tally.stickyLost
              << " of them lose a page" << (tally.lost ? ": " + tally.lostRuns.Text() : "") << "\n";
    EXPECT_EQ(tally.lost, 0) << tally.lostRuns.Text();
    EXPECT_EQ(tally.failedWithNewPages, 0);
    EXPECT_EQ(tally.notOldFile, 0);
  }
}

TEST_F(FaultSweep, EditsOfASmallFile) { SweepEdits(SmallLayout(), false); }
TEST_F(FaultSweep, EditsOfASmallFileBy1024Bytes) { SweepEdits(SmallLayout(), true); }
TEST_F(FaultSweep, EditsOfALargeFile) { SweepEdits(LargeLayout(), false); }
TEST_F(FaultSweep, EditsOfALargeFileBy1024Bytes) { SweepEdits(LargeLayout(), true); }

// A failed or cancelled single-page save over an existing file leaves it byte for byte.
TEST_F(FaultSweep, CancelledSaveKeepsTheOldFile) {
  std::string path = TempPath("keep.iff");
  const Bytes original = catfiles::CatOf({catfiles::DistinctPage(0), catfiles::DistinctPage(1)});
  const SaveImage image = RandomImage(30, 9, 8, 2);
  for (int32_t format : {FormatIlbm, FormatIlbmRaw, FormatIlbmCat}) {
    for (int64_t row : {0, 4, 8}) {
      SCOPED_TRACE(std::to_string(format) + " row " + std::to_string(row));
      WriteFile(path, original);
      SaveHost host;
      SetUpSave(&host, image, path, format);
      host.options.PageNumber = 1;
      host.failRowCall = row;
      EXPECT_EQ(Save(&host), host.rowFailResult);
      EXPECT_EQ(host.endCalls, 1);
      EXPECT_TRUE(ReadFile(path) == original);
      EXPECT_KERNEL_CLEAN();
    }
  }
}

}  // namespace
