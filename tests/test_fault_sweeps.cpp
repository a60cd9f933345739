// Every allocation, read, write and seek an export makes, failed in turn: no crash, a result
// code, nothing left allocated or open, and nothing the user had is lost.
#include "support/fault_sweep.h"
#include "support/host_load.h"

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

}  // namespace
