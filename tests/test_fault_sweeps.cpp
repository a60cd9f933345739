// Every allocation, read, write and seek an export makes, failed in turn: no crash, a result
// code, nothing left allocated or open, and nothing the user had is lost.
#include "support/fault_sweep.h"
#include "support/cat_files.h"
#include "support/form_files.h"
#include "support/host_load.h"
#include "support/host_save.h"

using namespace testhost;

namespace {

class FaultSweep : public ModuleTest {};

Bytes ThreePageCat() {
  iff::PageSpec a, b, c;
  a.width = 40;
  a.planes = 3;
  a.cmapEntries = 8;
  b.width = 20;
  b.planes = 6;
  b.ham = true;
  b.compression = 1;
  c.width = 9;
  c.planes = 24;
  c.cmapEntries = 0;
  c.compression = 1;
  return iff::Group("CAT ", "ILBM", iff::Cat({iff::Page(a), iff::Page(b), iff::Page(c)}));
}

TEST_F(FaultSweep, Describe) {
  std::string path = TempPath("cat.iff");
  FileInfo info{};
  int64_t runs = SweepFaults([&] { WriteFile(path, ThreePageCat()); },
                             [&] {
                               info = FileInfo{};
                               return Describe(path, 2, &info);
                             },
                             [&](const FaultRun& run) {
                               // A failure is never reported as success with a wrong page.
                               if (run.result == ResultSuccess) {
                                 EXPECT_EQ(info.PageNumber, 2u);
                                 EXPECT_EQ(info.BitsPerPixel, 24);
                                 EXPECT_EQ(info.Width, 20u);
                               } else {
                                 EXPECT_LT(run.result, 0);
                               }
                             });
  EXPECT_GT(runs, 10);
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

// The pixels of every page of a file, as loads give them; empty when a page fails.
std::vector<Bytes> AllPages(const std::string& path, int32_t count) {
  std::vector<Bytes> pages;
  for (int32_t i = 1; i <= count; ++i) {
    LoadSettings settings;
    settings.page = static_cast<uint32_t>(i);
    LoadedPage page = LoadPage(path, settings);
    pages.push_back(page.result == ResultSuccess ? PageRgb(page) : Bytes{});
  }
  return pages;
}

// Saves into and deletions from a multi-page file under every kernel failure: a result code,
// nothing left behind, and the old pages kept wherever keeping them is possible.
TEST_F(FaultSweep, PagesOfAMultiPageFile) {
  using catfiles::DistinctPage;
  const Bytes original = catfiles::CatOf({DistinctPage(0, true), DistinctPage(1), DistinctPage(2, true)});
  std::string path = TempPath("pages.iff");
  WriteFile(path, original);
  const std::vector<Bytes> before = AllPages(path, 3);
  for (const Bytes& page : before) ASSERT_FALSE(page.empty());
  SaveImage image = RandomImage(45, 7, 4, 3);

  struct Way {
    const char* name;
    uint32_t options;
    int32_t page;  // for a save; 0 means a deletion of page 1
  } ways[] = {{"append", 0, 4}, {"insert", SaveOptionInsert, 1}, {"replace", SaveOptionReplace, 2}, {"delete", 0, 0}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    bool deletion = way.page == 0;
    SaveHost host;
    SweepFaults([&] { WriteFile(path, original); },
                [&] {
                  if (deletion) {
                    DeletePageRequest request{};
                    request.FileName = path.c_str();
                    request.PageNumber = 1;
                    return fltDeletePage(&request);
                  }
                  SetUpSave(&host, image, path, FormatIlbmCat);
                  host.options.Flags = way.options;
                  host.options.PageNumber = way.page;
                  return Save(&host);
                },
                [&](const FaultRun& run) {
                  Bytes file = ReadFile(path);
                  if (run.result == ResultSuccess) {
                    EXPECT_EQ(catfiles::CatShapeProblem(file), "");
                    return;
                  }
                  EXPECT_LT(run.result, 0);
                  if (!deletion) {
                    EXPECT_EQ(host.endCalls, host.begins.empty() ? 0 : 1);
                  }
                  // Allocations all come before the file changes, and an append moves
                  // nothing: then the old pages load as before (a placement that failed
                  // early leaves the new page last). A disk failing while pages are being
                  // moved in place can leave the move half done.
                  bool movesPages = deletion || way.options != 0;
                  if (run.kind == TkCallAllocate || !movesPages) {
                    EXPECT_EQ(catfiles::CatShapeProblem(file), "");
                    EXPECT_TRUE(AllPages(path, 3) == before);
                  }
                });
  }
}

}  // namespace
