// Opening a file for a save by format code, and every edit of a multi-page file over CAT
// layouts as other writers make them: odd members with and without their pad byte, pages of
// other programs, short "CAT " prefixes. Each outcome is checked by describing and loading
// every page afterwards.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "filter/page_placement.h"
#include "tests/support/cat_files.h"
#include "tests/support/colour_forms.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/host_save.h"
#include "tests/support/page_looks.h"
#include "tests/support/test_host.h"

using namespace testhost;
using catfiles::CatOf;
using catfiles::CatShapeProblem;
using catfiles::CatWithoutPads;
using catfiles::DistinctPage;
using catfiles::ListCat;

namespace {

// The members of the CAT tables (catfiles::Member) and R, G true-colour FORMs (RGB8, RGBN)
// that are not pages of a CAT, D a FORM ILBM page of direct colour (DCOL).
Bytes Member(char letter) {
  switch (letter) {
    case 'R': return colourforms::Rgb8Page(colourforms::Picture{7, 3, true});
    case 'G': return colourforms::RgbnPage(colourforms::Picture{17, 2, false});
    case 'D': return colourforms::DcolPage(colourforms::Picture{17, 3, false}, 5, 6, 5, true);
    default: return catfiles::Member(letter);
  }
}

std::vector<Bytes> Members(const std::string& letters) {
  std::vector<Bytes> out;
  for (char l : letters) out.push_back(Member(l));
  return out;
}

bool IsPage(char letter) { return std::string("XORGE").find(letter) == std::string::npos; }

struct Edit {
  const char* name;
  uint32_t options;  // for a save
  int32_t page;
  bool deletion;
};

const Edit kEdits[] = {
    {"append", 0, 99, false},          {"insert at 1", SaveOptionInsert, 1, false},
    {"insert at 2", SaveOptionInsert, 2, false}, {"replace 1", SaveOptionReplace, 1, false},
    {"replace last", SaveOptionReplace, -1, false}, {"delete 1", 0, 1, true},
    {"delete last", 0, -1, true},
};

// The page letters an edit should leave, from the old ones; N is the new page.
std::string PagesAfter(const std::string& old, const Edit& edit) {
  std::string pages = old;
  int32_t count = static_cast<int32_t>(pages.size());
  int32_t index = edit.page < 0 || edit.page > count ? count : edit.page;  // 1-based
  if (edit.deletion) {
    pages.erase(static_cast<size_t>(index - 1), 1);
  } else if (edit.options == SaveOptionReplace) {
    pages[static_cast<size_t>(index - 1)] = 'N';
  } else if (edit.options == SaveOptionInsert && edit.page <= count) {
    pages.insert(static_cast<size_t>(index - 1), 1, 'N');
  } else {
    pages.push_back('N');
  }
  return pages;
}

class EditLayoutTest : public ModuleTest {};

TEST_F(EditLayoutTest, EveryEditOfEveryLayout) {
  const SaveImage image = RandomImage(21, 5, 4, 11);
  std::string path = TempPath("layout.iff");
  // What each page looks like.
  std::vector<std::pair<char, Bytes>> looks;
  for (char letter : std::string("ABCPD")) {
    WriteFile(path, CatOf({Member(letter)}));
    PageLooks seen = LookAtPages(path);
    ASSERT_EQ(seen.pages.size(), 1u) << letter;
    ASSERT_FALSE(seen.pages[0].empty()) << letter;
    looks.push_back({letter, seen.pages[0]});
  }
  {
    SaveHost host;
    std::remove(path.c_str());
    SetUpSave(&host, image, path, FormatIlbmCat);
    ASSERT_EQ(Save(&host), ResultSuccess);
    looks.push_back({'N', LookAtPages(path).pages.at(0)});
  }
  auto lettersOf = [&](const PageLooks& seen) {
    std::string letters;
    for (const Bytes& page : seen.pages) {
      char found = '?';
      for (const auto& look : looks) {
        if (!page.empty() && look.second == page) found = look.first;
      }
      letters.push_back(found);
    }
    return letters;
  };
  Bytes oddPad7 = CatOf(Members("AOB"));
  oddPad7[12 + Member('A').size() + 13] = 7;

  struct Layout {
    const char* name;
    Bytes file;
    const char* members;  // null: refused by every edit
  } const layouts[] = {
      {"pages only", CatOf(Members("ABC")), "ABC"},
      {"odd member with its pad between pages", CatOf(Members("AOB")), "AOB"},
      {"odd member with a pad byte of 7", oddPad7, "AOB"},
      {"odd member last, with its pad", CatOf(Members("ABO")), "ABO"},
      {"odd member last, its pad missing", CatWithoutPads(Members("ABO")), "ABO"},
      {"odd page, padded, among pages", CatOf(Members("APB")), "APB"},
      {"odd page last, its pad missing", CatWithoutPads(Members("ABP")), "ABP"},
      {"other members", CatOf(Members("XAOBX")), "XAOBX"},
      {"true-colour members", CatOf(Members("RADGB")), "RADGB"},
      {"direct colour first, true colour last", CatOf(Members("DAGR")), "DAGR"},
      {"DEEP members", CatOf(Members("EARBE")), "EARBE"},
      {"odd member without its pad in the middle", CatWithoutPads(Members("AOB")), nullptr},
      {"member past the end", iff::Cat({CatOf(Members("AB")), iff::Text("FORM"), iff::Be32(400), iff::Text("ILBM")}),
       nullptr},
      {"bytes over behind the members", iff::Cat({CatOf(Members("AB")), Bytes(6, 0)}), nullptr},
      {"4 bytes CAT", iff::Text("CAT "), nullptr},
      {"11 bytes CAT", iff::Cat({iff::Text("CAT "), iff::Be32(3), iff::Text("ILB")}), nullptr},
      {"single FORM", DistinctPage(0), nullptr},
  };
  for (const Layout& layout : layouts) {
    for (const Edit& edit : kEdits) {
      SCOPED_TRACE(std::string(layout.name) + ", " + edit.name);
      WriteFile(path, layout.file);
      int32_t result;
      SaveHost host;
      if (edit.deletion) {
        DeletePageRequest request{};
        request.FileName = path.c_str();
        request.PageNumber = edit.page;
        result = fltDeletePage(&request);
      } else {
        SetUpSave(&host, image, path, FormatIlbmCat);
        host.options.Flags = edit.options;
        host.options.PageNumber = edit.page;
        result = Save(&host);
        EXPECT_EQ(host.endCalls, 1);
      }
      EXPECT_KERNEL_CLEAN();
      Bytes after = ReadFile(path);
      if (!layout.members) {
        EXPECT_EQ(result, ResultBadFile);
        EXPECT_TRUE(after == layout.file) << "a refused edit changed the file";
        continue;
      }
      ASSERT_EQ(result, ResultSuccess);
      EXPECT_EQ(CatShapeProblem(after), "");
      std::string oldPages;
      std::string others;
      for (const char* m = layout.members; *m; ++m) (IsPage(*m) ? oldPages : others).push_back(*m);
      EXPECT_EQ(lettersOf(LookAtPages(path)), PagesAfter(oldPages, edit));
      // The members that are not pages stay, in their order.
      std::string othersAfter;
      for (const Bytes& m : ListCat(after).members) {
        for (char other : std::string("XORGE")) {
          if (m == Member(other)) othersAfter.push_back(other);
        }
      }
      EXPECT_EQ(othersAfter, others);
    }
  }
}

// The module's own appends behind a foreign odd member are found again by every edit.
TEST_F(EditLayoutTest, AppendsBehindAnOddMemberAreFoundAgain) {
  std::string path = TempPath("odd-then-pages.iff");
  WriteFile(path, CatOf(Members("AOB")));
  SaveHost host;
  SetUpSave(&host, RandomImage(13, 3, 3, 5), path, FormatIlbmCat);
  host.options.PageNumber = 5;
  ASSERT_EQ(Save(&host), ResultSuccess);
  DeletePageRequest request{};
  request.FileName = path.c_str();
  request.PageNumber = 3;
  ASSERT_EQ(fltDeletePage(&request), ResultSuccess);
  PageLooks seen = LookAtPages(path);
  ASSERT_EQ(seen.pages.size(), 2u);
  EXPECT_EQ(ListCat(ReadFile(path)).members, Members("AOB"));
}

// An edit that is complete but for its final cut, which keeps failing however often it is
// tried: the bytes left behind become one member that is not a page, the CAT size counts
// them, and the edit reports success, since a retry would add the page twice.
TEST_F(EditLayoutTest, AFailedFinalCutLeavesTheNewPageList) {
  std::string path = TempPath("cut.iff");
  const Bytes original = CatOf(Members("ABC"));
  const SaveImage image = RandomImage(21, 5, 4, 11);
  auto run = [&](const Edit& edit) {
    if (edit.deletion) {
      DeletePageRequest request{};
      request.FileName = path.c_str();
      request.PageNumber = edit.page;
      return fltDeletePage(&request);
    }
    SaveHost host;
    SetUpSave(&host, image, path, FormatIlbmCat);
    host.options.Flags = edit.options;
    host.options.PageNumber = edit.page;
    return Save(&host);
  };
  for (const Edit& edit : kEdits) {
    if (edit.options == 0 && !edit.deletion) continue;  // an append cuts nothing
    SCOPED_TRACE(edit.name);
    WriteFile(path, original);
    TkResetFaults();
    ASSERT_EQ(run(edit), ResultSuccess);
    const Bytes clean = ReadFile(path);
    const PageLooks cleanLooks = LookAtPages(path);
    // The cut is the write before the last one, which writes the CAT size.
    int64_t writes = TkCallCount(TkCallWrite);
    WriteFile(path, original);
    TkResetFaults();
    TkFailCalls(TkCallWrite, writes - 1, EditCallRetries + 1);
    EXPECT_EQ(run(edit), ResultSuccess);
    TkResetFaults();
    Bytes after = ReadFile(path);
    EXPECT_EQ(CatShapeProblem(after), "");
    catfiles::Listing listing = ListCat(after);
    ASSERT_FALSE(listing.members.empty());
    EXPECT_EQ(std::string(listing.members.back().begin(), listing.members.back().begin() + 4), "JUNK");
    EXPECT_EQ(listing.pages, ListCat(clean).pages);
    PageLooks looks = LookAtPages(path);
    EXPECT_TRUE(looks.readable);
    EXPECT_EQ(looks.pages, cleanLooks.pages);
    EXPECT_KERNEL_CLEAN();
  }
}

// An insert into a file so long that opening the gap would pass the kernel's last position:
// refused once the page is written, and the page is cut off again. The file is sparse: a
// page and one member of almost 2 GiB of zeros.
TEST_F(EditLayoutTest, AGapBeyondTheLastPositionLeavesTheFile) {
  const SaveImage image = RandomImage(21, 5, 4, 11);
  std::string path = TempPath("huge.iff");
  std::remove(path.c_str());
  {
    SaveHost host;
    SetUpSave(&host, image, path, FormatIlbmCat);
    ASSERT_EQ(Save(&host), ResultSuccess);
  }
  const int64_t k = static_cast<int64_t>(ReadFile(path).size()) - 12;
  const int64_t length = (int64_t{1} << 31) - k - 2;  // the page fits behind it, the gap does not
  Bytes start = CatOf(Members("A"));
  const int64_t filler = length - static_cast<int64_t>(start.size()) - 8;
  Bytes junk = iff::Cat({iff::Text("JUNK"), iff::Be32(static_cast<uint32_t>(filler))});
  start.insert(start.end(), junk.begin(), junk.end());
  for (int i = 0; i < 4; ++i) start[4 + i] = static_cast<uint8_t>((length - 8) >> (24 - 8 * i));
  WriteFile(path, start);
  std::error_code error;
  std::filesystem::resize_file(path, static_cast<uintmax_t>(length), error);
  if (error) GTEST_SKIP() << "no sparse file of 2 GiB here: " << error.message();
  SaveHost host;
  SetUpSave(&host, image, path, FormatIlbmCat);
  host.options.Flags = SaveOptionInsert;
  host.options.PageNumber = 1;
  EXPECT_EQ(Save(&host), ResultSeekFailed);
  EXPECT_KERNEL_CLEAN();
  EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(path)), length);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  Bytes head(start.size());
  EXPECT_EQ(std::fread(head.data(), 1, head.size(), f), head.size());
  std::fclose(f);
  EXPECT_TRUE(head == start);
  // The page itself fits: appended, it ends right below the last position.
  SaveHost append;
  SetUpSave(&append, image, path, FormatIlbmCat);
  append.options.PageNumber = 2;
  EXPECT_EQ(Save(&append), ResultSuccess);
  FileInfo info{};
  EXPECT_EQ(Describe(path, 2, &info), ResultSuccess);
  EXPECT_EQ(info.PageCount, 2);
  std::remove(path.c_str());
}

// OpenForSave by format code and by what is on disk. Nothing is written to an existing file
// at the open: the new page goes behind its bytes later.
struct OpenCase {
  const char* name;
  bool exists;
  Bytes content;
  int32_t format;
  uint32_t flags;
  int32_t page;
  int32_t result;
  int32_t kind;
  enum { Unchanged, FreshCat, Emptied } outcome;
};

class OpenForSaveTest : public ModuleTest {};

TEST_F(OpenForSaveTest, Table) {
  const Bytes cat = CatOf(Members("ABC"));
  const Bytes form = DistinctPage(0);
  const Bytes list = iff::Group("LIST", "ILBM", form);
  const uint32_t insert = SaveOptionInsert, replace = SaveOptionReplace;
  const int32_t created = SaveIntoNewFile, extending = SaveExtendingCat, replacing = SaveReplacingFile;
  const OpenCase cases[] = {
      {"missing file, insert", false, {}, FormatIlbmCat, insert, 3, 1, created, OpenCase::FreshCat},
      {"missing file, page 1", false, {}, FormatIlbmCatRaw, 0, 1, 1, created, OpenCase::FreshCat},
      {"page 1, neither flag, starts afresh", true, cat, FormatIlbmCat, 0, 1, 1, replacing, OpenCase::Unchanged},
      {"page 1, neither flag, over a single form", true, form, FormatIlbmCat, 0, 1, 1, replacing, OpenCase::Unchanged},
      {"page 2, neither flag, extends", true, cat, FormatIlbmCat, 0, 2, 1, extending, OpenCase::Unchanged},
      {"page 1 with replace extends", true, cat, FormatIlbmCat, replace, 1, 1, extending, OpenCase::Unchanged},
      {"page 1 with insert extends", true, cat, FormatIlbmCatRaw, insert, 1, 1, extending, OpenCase::Unchanged},
      {"CAT size and type are not examined", true, iff::GroupSized("CAT ", 3, "JUNK", {}), FormatIlbmCat,
       insert, 1, 1, extending, OpenCase::Unchanged},
      {"single form with insert", true, form, FormatIlbmCat, insert, 1, ResultBadFile, 0, OpenCase::Unchanged},
      {"single form, page 3", true, form, FormatIlbmCat, 0, 3, ResultBadFile, 0, OpenCase::Unchanged},
      {"list with replace", true, list, FormatIlbmCat, replace, 2, ResultBadFile, 0, OpenCase::Unchanged},
      {"three bytes", true, iff::Text("CAT"), FormatIlbmCat, insert, 1, ResultBadFile, 0, OpenCase::Unchanged},
      {"the CAT header cut short", true, iff::Text("CAT ILB"), FormatIlbmCat, 0, 2, ResultBadFile, 0,
       OpenCase::Unchanged},
      {"a member past the end", true, iff::Cat({cat, iff::Text("FORM")}), FormatIlbmCat, insert, 1, ResultBadFile, 0,
       OpenCase::Unchanged},
      {"empty file", true, {}, FormatIlbmCat, insert, 1, ResultBadFile, 0, OpenCase::Unchanged},
      {"single form format over a CAT", true, cat, FormatIlbm, insert, 2, 1, replacing, OpenCase::Unchanged},
      {"unpacked single form, missing file", false, {}, FormatIlbmRaw, 0, 1, 1, created, OpenCase::Emptied},
      {"unknown format", true, cat, 999, insert, 1, ResultNotSupported, 0, OpenCase::Unchanged},
  };
  const Bytes header = iff::Cat({iff::Text("CAT "), iff::Be32(0), iff::Text("ILBM")});
  for (const OpenCase& oc : cases) {
    SCOPED_TRACE(oc.name);
    std::string path = TempPath("open.iff");
    std::remove(path.c_str());
    if (oc.exists) WriteFile(path, oc.content);
    SaveRequest request{};
    SaveOptions options{};
    request.FormatCode = oc.format;
    request.Options = &options;
    options.Flags = oc.flags;
    options.PageNumber = oc.page;
    request.FileName = path.c_str();
    SaveTarget target;
    TkResetFaults();
    ASSERT_EQ(OpenForSave(&request, &target), oc.result);
    if (oc.result == ResultSuccess) {
      ASSERT_GE(target.file, 0);
      EXPECT_EQ(target.kind, oc.kind);
      KernelClose(target.file);
    } else {
      EXPECT_EQ(target.file, -1);
      EXPECT_EQ(TkOpenHandleCount(), 0);
    }
    if (oc.format == 999) { EXPECT_EQ(TkCallCount(TkCallOpen), 0); }
    switch (oc.outcome) {
      case OpenCase::Unchanged: EXPECT_EQ(ReadFile(path), oc.content); break;
      case OpenCase::FreshCat: EXPECT_EQ(ReadFile(path), header); break;
      case OpenCase::Emptied: EXPECT_TRUE(FileExists(path)); EXPECT_EQ(ReadFile(path), Bytes()); break;
    }
  }
}

TEST_F(OpenForSaveTest, Unopenable) {
  // A folder that does not exist, and a folder where the file should be.
  const std::string missingFolder = TempPath("no-such-folder") + "/x.iff";
  const std::string folder = std::string(ILBM_TEST_TMP);
  for (const std::string& path : {missingFolder, folder}) {
    for (int32_t format : {FormatIlbm, FormatIlbmRaw, FormatIlbmCat, FormatIlbmCatRaw}) {
      SCOPED_TRACE(path + " " + std::to_string(format));
      SaveRequest request{};
      SaveOptions options{};
      request.FormatCode = format;
      request.Options = &options;
      options.Flags = SaveOptionInsert;
      options.PageNumber = 2;
      request.FileName = path.c_str();
      SaveTarget target;
      EXPECT_EQ(OpenForSave(&request, &target), ResultOpenWriteFailed);
      EXPECT_EQ(target.file, -1);
    }
  }
}

// An existing file whose update open fails once is refused, never recreated: every way of
// saving into a three-page file, through the export.
TEST_F(OpenForSaveTest, AFailedUpdateOpenNeverEmptiesTheFile) {
  const Bytes cat = CatOf(Members("ABC"));
  std::string path = TempPath("transient.iff");
  for (int32_t format : {FormatIlbm, FormatIlbmCat}) {
    for (uint32_t flags : {0u, uint32_t{SaveOptionInsert}, uint32_t{SaveOptionReplace}}) {
      for (int32_t page : {1, 2}) {
        SCOPED_TRACE(std::to_string(format) + " " + std::to_string(flags) + " " + std::to_string(page));
        WriteFile(path, cat);
        SaveHost host;
        SetUpSave(&host, RandomImage(9, 2, 2, 1), path, format);
        host.options.Flags = flags;
        host.options.PageNumber = page;
        TkFailCall(TkCallOpen, 1, 0);
        EXPECT_EQ(Save(&host), ResultOpenWriteFailed);
        TkResetFaults();
        EXPECT_EQ(host.endCalls, 1);
        EXPECT_TRUE(ReadFile(path) == cat);
        EXPECT_KERNEL_CLEAN();
      }
    }
  }
}

TEST_F(OpenForSaveTest, KernelFailures) {
  const Bytes cat = CatOf(Members("AB"));
  const Bytes form = DistinctPage(0);
  std::string path = TempPath("sweep.iff");
  for (const Bytes* content : {&cat, &form}) {
    for (int32_t page : {1, 2}) {
      SaveRequest request{};
      SaveOptions options{};
      request.FormatCode = FormatIlbmCat;
      request.Options = &options;
      options.PageNumber = page;
      request.FileName = path.c_str();
      SweepFaults([&] { WriteFile(path, *content); },
                  [&] {
                    SaveTarget target;
                    int32_t result = OpenForSave(&request, &target);
                    if (result == ResultSuccess) KernelClose(target.file);
                    return result;
                  },
                  [&](const FaultRun& run) {
                    // Nothing is ever written at the open of an existing file.
                    EXPECT_TRUE(ReadFile(path) == *content);
                    bool extendsForm = page == 2 && content == &form;
                    if (run.kind == TkCallOpen) {
                      EXPECT_EQ(run.result, ResultOpenWriteFailed);
                      return;
                    }
                    // Reads and seeks that fail once or come out short are tried again.
                    if (!run.sticky) {
                      EXPECT_EQ(run.result, extendsForm ? ResultBadFile : ResultSuccess);
                      return;
                    }
                    // Whatever keeps the CAT header from being read makes the file one not to
                    // extend; the walk behind it gives the failing call's code.
                    bool header = page == 2 && (run.kind == TkCallSeek ? run.n <= 2 : run.n == 1);
                    int32_t expected = extendsForm || header ? ResultBadFile : FailureCode(run.kind);
                    EXPECT_EQ(run.result, expected);
                  },
                  {TkCallOpen, TkCallRead, TkCallSeek}, SweepAll);
    }
  }
}

}  // namespace
