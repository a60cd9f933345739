// Every allocation, read, write and seek an export makes, failed in turn: no crash, a result
// code, nothing left allocated or open, and nothing the user had is lost.
#include "support/fault_sweep.h"
#include "support/test_host.h"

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

}  // namespace
