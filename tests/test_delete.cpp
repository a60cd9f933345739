// fltDeletePage as a host calls it: which page goes, what stays, the codes of refused
// requests (the file then unchanged), and kernel failures during a deletion.
#include <iostream>
#include <string>
#include <vector>

#include "tests/support/cat_files.h"
#include "tests/support/edit_oracle.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/test_host.h"

using namespace testhost;
using catfiles::CatOf;
using catfiles::DistinctWidth;
using catfiles::ListCat;
using catfiles::Member;
using catfiles::Members;

namespace {

uint16_t WidthOf(char letter) { return DistinctWidth(letter - 'A', letter == 'B'); }

int32_t Delete(const std::string& path, int32_t page) {
  DeletePageRequest request{};
  request.FileName = path.c_str();
  request.PageNumber = page;
  return fltDeletePage(&request);
}

struct DeleteCase {
  const char* name;
  Bytes file;
  int32_t page;
  int32_t result;
  const char* after;  // the members left; null: the file unchanged
};

class DeleteTest : public ModuleTest {};

TEST_F(DeleteTest, Table) {
  const Bytes abc = CatOf(Members("ABC"));
  const DeleteCase cases[] = {
      {"first page", abc, 1, 1, "BC"},
      {"middle page", abc, 2, 1, "AC"},
      {"last page", abc, 3, 1, "AB"},
      {"negative is the last page", abc, -1, 1, "AB"},
      {"most negative is the last page", abc, INT32_MIN, 1, "AB"},
      {"of two pages", CatOf(Members("AB")), 2, 1, "A"},
      {"other members move along", CatOf(Members("AXBO")), 1, 1, "XBO"},
      {"other members stay in front", CatOf(Members("XAOB")), 2, 1, "XAO"},
      {"DEEP members stay as they are", CatOf(Members("EAEBE")), 2, 1, "EAEE"},
      {"odd length made even", CatOf(Members("ABO")), 1, 1, "BO"},
      {"odd page deleted", CatOf({Member('A'), iff::Cat({iff::Text("FORM"), iff::Be32(5), iff::Text("ILBMx")}),
                                  Member('C')}), 2, 1, "AC"},
      {"page 0", abc, 0, ResultPageOutOfRange, nullptr},
      {"beyond the count", abc, 4, ResultPageOutOfRange, nullptr},
      {"the only page", CatOf(Members("XA")), 1, ResultOnlyPage, nullptr},
      {"the only page, negative", CatOf(Members("A")), -1, ResultOnlyPage, nullptr},
      {"page 2 of one", CatOf(Members("A")), 2, ResultPageOutOfRange, nullptr},
      {"no pages, negative", CatOf(Members("XO")), -1, 0, nullptr},
      {"no pages, page 1", CatOf(Members("X")), 1, ResultPageOutOfRange, nullptr},
      {"no pages, page 0", CatOf({}), 0, ResultPageOutOfRange, nullptr},
      {"single form", Member('A'), 1, ResultBadFile, nullptr},
      {"list", iff::Group("LIST", "ILBM", Member('A')), 1, ResultBadFile, nullptr},
      {"empty file", {}, 1, ResultBadFile, nullptr},
      {"three bytes", iff::Text("CAT"), -1, ResultBadFile, nullptr},
      {"broken member", iff::Cat({abc, iff::Text("FORM")}), 1, ResultBadFile, nullptr},
      {"a member past the end", iff::Cat({abc, iff::Text("FORM"), iff::Be32(100), iff::Text("ILBM")}), 1,
       ResultBadFile, nullptr},
      {"odd member without its pad in the middle", catfiles::CatWithoutPads(Members("AOB")), 1, ResultBadFile,
       nullptr},
      {"the CAT header alone, cut short", iff::Text("CAT ILBM"), -1, ResultBadFile, nullptr},
      {"last odd member without its pad", catfiles::CatWithoutPads(Members("ABO")), 1, 1, "BO"},
      {"backward member", iff::Cat({abc, iff::Text("FORM"), iff::Be32(0xFFFFFFF8u), iff::Text("ILBM")}), 1,
       ResultBadFile, nullptr},
  };
  for (const DeleteCase& dc : cases) {
    SCOPED_TRACE(dc.name);
    std::string path = TempPath("delete.iff");
    WriteFile(path, dc.file);
    ASSERT_EQ(Delete(path, dc.page), dc.result);
    Bytes after = ReadFile(path);
    if (!dc.after) {
      EXPECT_EQ(after, dc.file);
      continue;
    }
    EXPECT_EQ(catfiles::CatShapeProblem(after), "");
    catfiles::Listing listing = ListCat(after);
    EXPECT_EQ(listing.problem, "");
    std::vector<Bytes> expected = Members(dc.after);
    EXPECT_EQ(listing.members, expected);
    EXPECT_LE(listing.trailing, 1u);
    if (listing.trailing) { EXPECT_EQ(after.back(), 0); }
    // The module's own reader agrees on every page left.
    std::string pages;
    for (const char* l = dc.after; *l; ++l) if (*l >= 'A' && *l <= 'C') pages += *l;
    for (size_t i = 0; i < pages.size(); ++i) {
      FileInfo info{};
      ASSERT_EQ(Describe(path, static_cast<uint32_t>(i + 1), &info), ResultSuccess) << "page " << i + 1;
      EXPECT_EQ(info.PageCount, static_cast<int32_t>(pages.size()));
      EXPECT_EQ(info.Width, WidthOf(pages[i]));
    }
  }
}

TEST_F(DeleteTest, NoFileOrNoWay) {
  DeletePageRequest request{};
  request.PageNumber = 1;
  EXPECT_EQ(fltDeletePage(&request), ResultNoFileName);
  EXPECT_EQ(Delete(TempPath("missing.iff"), 1), ResultOpenWriteFailed);
  EXPECT_FALSE(FileExists(TempPath("missing.iff")));
  EXPECT_EQ(Delete(std::string(ILBM_TEST_TMP), 1), ResultOpenWriteFailed);  // a folder
}

TEST_F(DeleteTest, RepeatedDeletionsLeaveOnePage) {
  std::string path = TempPath("shrink.iff");
  WriteFile(path, CatOf(Members("ABXCO")));
  EXPECT_EQ(Delete(path, 2), 1);
  EXPECT_EQ(Delete(path, -1), 1);
  EXPECT_EQ(Delete(path, 1), ResultOnlyPage);
  Bytes after = ReadFile(path);
  EXPECT_EQ(catfiles::CatShapeProblem(after), "");
  EXPECT_EQ(ListCat(after).members, Members("AXO"));
}

// Every kernel call of a deletion failing, cut short or failing for good: a code that names
// the failure and the kernel clean; a success leaves exactly the pages asked for; a single
// failure before the first old byte moved leaves the old file byte for byte.
TEST_F(DeleteTest, KernelFailures) {
  const Bytes before = CatOf(Members("AXBCB"));
  std::string path = TempPath("sweep.iff");
  WriteFile(path, before);
  const PageLooks old = LookAtPages(path);
  for (int32_t page : {1, 2, 3, 0}) {
    SCOPED_TRACE("page " + std::to_string(page));
    EditExpectation expected{before, old.pages, old.pages};
    if (page != 0) expected.newPages.erase(expected.newPages.begin() + (page - 1));
    HalfDoneList halfDone;
    SweepFaults([&] { WriteFile(path, before); }, [&] { return Delete(path, page); },
                [&](const FaultRun& run) {
                  if (page == 0) {
                    // Refused before any write, whatever fails first.
                    EXPECT_NE(run.result, ResultSuccess);
                    EXPECT_TRUE(ReadFile(path) == before);
                    return;
                  }
                  EditOutcome outcome = JudgeEdit(path, run.result, expected);
                  EXPECT_NE(outcome, EditOutcome::WrongSuccess);
                  if (run.result != ResultSuccess) { EXPECT_LT(run.result, 0); }
                  if (outcome == EditOutcome::HalfDone && !run.sticky) halfDone.Add(run);
                },
                {TkCallOpen, TkCallAllocate, TkCallRead, TkCallWrite, TkCallSeek}, SweepAll);
    // Only a failure inside the move itself can leave it half done: each deletion moves
    // what lies behind the page in one piece.
    for (const std::string& run : halfDone.runs) {
      EXPECT_TRUE(run.find("write #1 ") != std::string::npos || run.find("seek #") != std::string::npos ||
                  run.find("read #") != std::string::npos)
          << run;
    }
    std::cout << "page " << page << ": " << halfDone.runs.size() << " half-done: " << halfDone.Text() << "\n";
  }
}

// A CAT whose last member lacks its pad byte gets that byte before the move; whatever fails
// after it, the file is cut back to its old length, so a failed deletion never grows it.
TEST_F(DeleteTest, AFailedDeletionTakesBackThePadByteItAdded) {
  const Bytes before = catfiles::CatWithoutPads(Members("ABO"));
  ASSERT_EQ(before.size() % 2, 1u);
  std::string path = TempPath("unpadded.iff");
  for (int32_t page : {1, 2}) {
    SCOPED_TRACE("page " + std::to_string(page));
    SweepFaults([&] { WriteFile(path, before); }, [&] { return Delete(path, page); },
                [&](const FaultRun& run) {
                  if (run.result == ResultSuccess || run.sticky) return;
                  Bytes after = ReadFile(path);
                  ASSERT_LE(after.size(), before.size()) << Describe(run);
                  // Before the file is cut, the odd member behind the deleted page is still
                  // where it was.
                  const size_t odd = catfiles::OddMember().size();
                  if (after.size() == before.size()) {
                    EXPECT_TRUE(std::equal(before.end() - odd, before.end(), after.end() - odd)) << Describe(run);
                  }
                },
                {TkCallRead, TkCallWrite, TkCallSeek}, SweepAll);
  }
}

}  // namespace
