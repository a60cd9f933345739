// Opening a file for a save by format code, and moving a new page (written last) to the
// place asked for: insert, replace, keep last, and kernel failures on the way.
#include <string>
#include <vector>

#include "filter/cat_container.h"
#include "filter/page_placement.h"
#include "support/cat_files.h"
#include "support/fault_sweep.h"
#include "support/test_host.h"

using namespace testhost;
using catfiles::CatOf;
using catfiles::CatShapeProblem;
using catfiles::DistinctPage;
using catfiles::ListCat;

namespace {

// Pages A, B, C and the new page N; big ones take several buffers to move.
struct Pages {
  Bytes a = DistinctPage(0, true), b = DistinctPage(1), c = DistinctPage(2, true), n = DistinctPage(3, true);
  Bytes x = catfiles::OtherForm();
  Bytes odd = catfiles::OddMember();
  // Letters to members: A, B, C, N, X (a FORM of another type), O (odd plain chunk).
  std::vector<Bytes> Of(const std::string& letters) const {
    std::vector<Bytes> out;
    for (char l : letters) {
      out.push_back(l == 'A' ? a : l == 'B' ? b : l == 'C' ? c : l == 'N' ? n : l == 'X' ? x : odd);
    }
    return out;
  }
};

struct Request {
  SaveRequest save{};
  SaveOptions options{};
  Request(int32_t format, uint32_t flags, int32_t page, uint32_t saveFlags = 0) {
    save.FormatCode = format;
    save.Flags = saveFlags;
    save.Options = &options;
    options.Flags = flags;
    options.PageNumber = page;
  }
};

class PlacementTest : public ModuleTest {
 protected:
  // Places the new page as the save does: PlaceNewPage, then FinishCat whatever it gave.
  int32_t Place(const Request& request) {
    int32_t file = KernelOpen(path_.c_str(), KernelAccessUpdate, KernelPermissionWrite);
    EXPECT_GE(file, 0);
    int32_t result = PlaceNewPage(&request.save, file);
    writesBeforeFinish_ = TkCallCount(TkCallWrite);
    if (IsCat(request.save.FormatCode)) FinishCat(file);
    KernelClose(file);
    return result;
  }
  static bool IsCat(int32_t format) { return format == FormatIlbmCat || format == FormatIlbmCatRaw; }
  std::string path_ = TempPath("pages.iff");
  int64_t writesBeforeFinish_ = 0;
};

struct PlaceCase {
  const char* name;
  const char* before;  // members, the new page N last
  int32_t format;
  uint32_t flags;
  int32_t page;
  uint32_t saveFlags;
  const char* after;
};

TEST_F(PlacementTest, PageOrder) {
  const uint32_t insert = SaveOptionInsert, replace = SaveOptionReplace;
  const PlaceCase cases[] = {
      {"insert as page 0 is page 1", "ABCN", FormatIlbmCat, insert, 0, 0, "NABC"},
      {"insert as page 1", "ABCN", FormatIlbmCat, insert, 1, 0, "NABC"},
      {"insert as page 2", "ABCN", FormatIlbmCat, insert, 2, 0, "ANBC"},
      {"insert as page 3", "ABCN", FormatIlbmCat, insert, 3, 0, "ABNC"},
      {"insert as page 4 keeps it last", "ABCN", FormatIlbmCat, insert, 4, 0, "ABCN"},
      {"insert as page 9", "ABCN", FormatIlbmCat, insert, 9, 0, "ABCN"},
      {"insert as a negative page", "ABCN", FormatIlbmCat, insert, -1, 0, "ABCN"},
      {"insert, unpacked format", "ABCN", FormatIlbmCatRaw, insert, 2, 0, "ANBC"},
      {"insert past other members", "AXBON", FormatIlbmCat, insert, 2, 0, "AXNBO"},
      {"insert behind an odd member", "OABN", FormatIlbmCat, insert, 1, 0, "ONAB"},
      {"replace page 0 is page 1", "ABCN", FormatIlbmCat, replace, 0, 0, "NBC"},
      {"replace page 1", "ABCN", FormatIlbmCat, replace, 1, 0, "NBC"},
      {"replace page 2", "ABCN", FormatIlbmCat, replace, 2, 0, "ANC"},
      {"replace page 3, right before the new one", "ABCN", FormatIlbmCat, replace, 3, 0, "ABN"},
      {"replace page 4 is the last old page", "ABCN", FormatIlbmCat, replace, 4, 0, "ABN"},
      {"replace page 7", "ABCN", FormatIlbmCat, replace, 7, 0, "ABN"},
      {"replace a negative page", "ABCN", FormatIlbmCat, replace, -2, 0, "ABN"},
      {"replace with other members between", "AXBN", FormatIlbmCat, replace, 1, 0, "XNB"},
      {"replace into a CAT without pages", "XN", FormatIlbmCat, replace, 1, 0, "XN"},
      {"replace the only old page", "AN", FormatIlbmCat, replace, 1, 0, "N"},
      {"both flags replace", "ABCN", FormatIlbmCat, replace | insert, 2, 0, "ANC"},
      {"keep last with insert", "ABCN", FormatIlbmCat, insert, 1, SaveFlagKeepLast, "ABCN"},
      {"keep last with replace", "ABCN", FormatIlbmCat, replace, 1, SaveFlagKeepLast, "ABCN"},
      {"neither flag appends", "ABCN", FormatIlbmCat, 0x3FF, 1, 0, "ABCN"},
      {"single-form format does nothing", "ABCN", FormatIlbm, insert, 1, 0, "ABCN"},
      {"unpacked single-form format does nothing", "ABCN", FormatIlbmRaw, replace, 1, 0, "ABCN"},
  };
  const Pages p;
  for (const PlaceCase& pc : cases) {
    SCOPED_TRACE(pc.name);
    Bytes before = CatOf(p.Of(pc.before));
    WriteFile(path_, before);
    EXPECT_EQ(Place(Request(pc.format, pc.flags, pc.page, pc.saveFlags)), ResultSuccess);
    Bytes after = ReadFile(path_);
    if (!IsCat(pc.format)) {
      EXPECT_EQ(after, before);
      continue;
    }
    catfiles::Listing listing = ListCat(after);
    EXPECT_EQ(listing.problem, "");
    EXPECT_EQ(listing.members, p.Of(pc.after));
    EXPECT_EQ(listing.trailing, before.size() & 1);  // the pad byte of an odd CAT
    EXPECT_EQ(CatShapeProblem(after), "");
  }
}

TEST_F(PlacementTest, KernelFailures) {
  const Pages p;
  const Bytes before = CatOf(p.Of("ABCN"));
  struct {
    const char* name;
    uint32_t flags;
    int32_t page;
    const char* after;
  } const cases[] = {
      {"insert", SaveOptionInsert, 1, "NABC"},
      {"replace, then insert", SaveOptionReplace, 1, "NBC"},
      {"replace in place", SaveOptionReplace, 3, "ABN"},
  };
  for (const auto& fc : cases) {
    SCOPED_TRACE(fc.name);
    const Request request(FormatIlbmCat, fc.flags, fc.page);
    int64_t writes = 0;
    int64_t runs = SweepFaults(
        [&] { WriteFile(path_, before); },
        [&] {
          int32_t file = KernelOpen(path_.c_str(), KernelAccessUpdate, KernelPermissionWrite);
          int32_t result = PlaceNewPage(&request.save, file);
          writes = TkCallCount(TkCallWrite);
          KernelClose(file);
          return result;
        },
        [&](const FaultRun& run) {
          Bytes after = ReadFile(path_);
          if (run.result == ResultSuccess) {
            // Only a cut-short read can be absorbed, or a zero-byte cut that cannot be short.
            EXPECT_TRUE(run.shortened);
            EXPECT_EQ(ListCat(after).members, p.Of(fc.after));
            return;
          }
          EXPECT_EQ(run.result, FailureCode(run.kind));
          // Failing before any write: the old pages are as they were, byte for byte.
          if (writes == 0) { EXPECT_EQ(after, before); }
        });
    EXPECT_GT(runs, 20);
  }
}

// OpenForSave by format code and by what is on disk.
struct OpenCase {
  const char* name;
  bool exists;
  Bytes content;
  int32_t format;
  uint32_t flags;
  int32_t page;
  int32_t result;
  enum { Unchanged, FreshCat, Emptied } outcome;
};

class OpenForSaveTest : public ModuleTest {};

TEST_F(OpenForSaveTest, Table) {
  const Pages p;
  const Bytes cat = CatOf(p.Of("ABC"));
  const Bytes form = DistinctPage(0);
  const Bytes list = iff::Group("LIST", "ILBM", form);
  const uint32_t insert = SaveOptionInsert, replace = SaveOptionReplace;
  const OpenCase cases[] = {
      {"missing file, insert", false, {}, FormatIlbmCat, insert, 3, 1, OpenCase::FreshCat},
      {"missing file, page 1", false, {}, FormatIlbmCatRaw, 0, 1, 1, OpenCase::FreshCat},
      {"page 1, neither flag, starts afresh", true, cat, FormatIlbmCat, 0, 1, 1, OpenCase::FreshCat},
      {"page 1, neither flag, over a single form", true, form, FormatIlbmCat, 0, 1, 1, OpenCase::FreshCat},
      {"page 2, neither flag, extends", true, cat, FormatIlbmCat, 0, 2, 1, OpenCase::Unchanged},
      {"page 1 with replace extends", true, cat, FormatIlbmCat, replace, 1, 1, OpenCase::Unchanged},
      {"page 1 with insert extends", true, cat, FormatIlbmCatRaw, insert, 1, 1, OpenCase::Unchanged},
      {"CAT size and type are not examined", true, iff::GroupSized("CAT ", 3, "JUNK", {}), FormatIlbmCat,
       insert, 1, 1, OpenCase::Unchanged},
      {"single form with insert", true, form, FormatIlbmCat, insert, 1, ResultBadFile, OpenCase::Unchanged},
      {"single form, page 3", true, form, FormatIlbmCat, 0, 3, ResultBadFile, OpenCase::Unchanged},
      {"list with replace", true, list, FormatIlbmCat, replace, 2, ResultBadFile, OpenCase::Unchanged},
      {"three bytes", true, iff::Text("CAT"), FormatIlbmCat, insert, 1, ResultBadFile, OpenCase::Unchanged},
      {"empty file", true, {}, FormatIlbmCat, insert, 1, ResultBadFile, OpenCase::Unchanged},
      {"single form format empties a CAT", true, cat, FormatIlbm, insert, 2, 1, OpenCase::Emptied},
      {"unpacked single form, missing file", false, {}, FormatIlbmRaw, 0, 1, 1, OpenCase::Emptied},
      {"unknown format", true, cat, 999, insert, 1, ResultNotSupported, OpenCase::Unchanged},
  };
  const Bytes header = iff::Cat({iff::Text("CAT "), iff::Be32(0), iff::Text("ILBM")});
  for (const OpenCase& oc : cases) {
    SCOPED_TRACE(oc.name);
    std::string path = TempPath("open.iff");
    if (oc.exists) WriteFile(path, oc.content);
    Request request(oc.format, oc.flags, oc.page);
    request.save.FileName = path.c_str();
    int32_t file = 12345;
    TkResetFaults();
    ASSERT_EQ(OpenForSave(&request.save, &file), oc.result);
    if (oc.result == ResultSuccess) {
      ASSERT_GE(file, 0);
      KernelClose(file);
    } else {
      EXPECT_EQ(file, -1);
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

TEST_F(OpenForSaveTest, FreshCatContinuesBehindItsHeader) {
  std::string path = TempPath("fresh.iff");
  Request request(FormatIlbmCat, SaveOptionInsert, 2);
  request.save.FileName = path.c_str();
  int32_t file = -1;
  ASSERT_EQ(OpenForSave(&request.save, &file), ResultSuccess);
  EXPECT_EQ(KernelSeek(file, 0, KernelSeekCurrent), 12);
  KernelClose(file);
}

TEST_F(OpenForSaveTest, Unopenable) {
  // A folder that does not exist, and a folder where the file should be.
  const std::string missingFolder = TempPath("no-such-folder") + "/x.iff";
  const std::string folder = std::string(ILBM_TEST_TMP);
  for (const std::string& path : {missingFolder, folder}) {
    for (int32_t format : {FormatIlbm, FormatIlbmRaw, FormatIlbmCat, FormatIlbmCatRaw}) {
      SCOPED_TRACE(path + " " + std::to_string(format));
      Request request(format, SaveOptionInsert, 2);
      request.save.FileName = path.c_str();
      int32_t file = 0;
      EXPECT_EQ(OpenForSave(&request.save, &file), ResultOpenWriteFailed);
      EXPECT_EQ(file, -1);
    }
  }
}

TEST_F(OpenForSaveTest, KernelFailures) {
  const Bytes cat = CatOf(Pages().Of("AB"));
  const Bytes form = DistinctPage(0);
  std::string path = TempPath("sweep.iff");
  const Bytes header = iff::Cat({iff::Text("CAT "), iff::Be32(0), iff::Text("ILBM")});
  for (const Bytes* content : {&cat, &form}) {
    for (int32_t page : {1, 2}) {
      Request request(FormatIlbmCat, 0, page);
      request.save.FileName = path.c_str();
      SweepFaults([&] { WriteFile(path, *content); },
                  [&] {
                    int32_t file = -1;
                    int32_t result = OpenForSave(&request.save, &file);
                    if (result == ResultSuccess) KernelClose(file);
                    return result;
                  },
                  [&](const FaultRun& run) {
                    // A file that cannot be opened for update counts as missing: a new one.
                    if (run.kind == TkCallOpen && run.n == 1) {
                      EXPECT_EQ(run.result, ResultSuccess);
                      EXPECT_EQ(ReadFile(path), header);
                      return;
                    }
                    int32_t expected = run.kind == TkCallOpen  ? ResultOpenWriteFailed
                                     : run.kind == TkCallRead  ? (run.shortened ? ResultBadFile : ResultReadFailed)
                                     : run.kind == TkCallWrite ? ResultWriteFailed
                                                               : ResultSeekFailed;
                    EXPECT_EQ(run.result, expected);
                    if (page == 2) { EXPECT_EQ(ReadFile(path), *content); }  // nothing written
                  },
                  {TkCallOpen, TkCallRead, TkCallWrite, TkCallSeek});
    }
  }
}

}  // namespace
