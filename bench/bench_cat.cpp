// Inserting a new page at the front of a CAT of about 50 MB through fltSave: the page is
// written at the end, everything behind page 1 moves back in large pieces and the new page
// is copied forward into the gap.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "support/cat_files.h"
#include "support/host_save.h"
#include "support/test_host.h"

namespace {

constexpr int kOldPages = 50;

// Pages of about 1 MB each (2048 × 512, 8 planes, unpacked) and a smaller new page.
iff::Bytes BigPage(uint16_t width, uint16_t height) {
  iff::PageShape layout;
  layout.width = width;
  layout.height = height;
  layout.planes = 8;
  layout.cmapEntries = 256;
  return iff::Page(layout);
}

struct Fixture {
  iff::Bytes oldPage = BigPage(2048, 512);
  testhost::SaveImage newPage = testhost::RandomImage(1024, 100, 8, 1);
  iff::Bytes file;
  Fixture() { file = catfiles::CatOf(std::vector<iff::Bytes>(kOldPages, oldPage)); }
};

int32_t InsertAtFront(const std::string& path, const testhost::SaveImage& image) {
  testhost::SaveHost host;
  testhost::SetUpSave(&host, image, path, FormatIlbmCatRaw);
  host.options.Flags = SaveOptionInsert;
  host.options.PageNumber = 1;
  return testhost::Save(&host);
}

void BM_InsertAtFront(benchmark::State& state) {
  static const Fixture fixture;
  const std::string path = std::string(ILBM_TEST_TMP) + "/bench-cat.iff";

  // Correct before timed: the new page comes first, the old ones follow unchanged.
  testhost::WriteFile(path, fixture.file);
  if (InsertAtFront(path, fixture.newPage) != ResultSuccess) {
    state.SkipWithError("insert failed");
    return;
  }
  catfiles::Listing listing = catfiles::ListCat(testhost::ReadFile(path));
  if (listing.pages.size() != kOldPages + 1 || listing.pages.front() == fixture.oldPage ||
      listing.pages.back() != fixture.oldPage) {
    state.SkipWithError("pages out of order after the insert");
    return;
  }

  for (auto _ : state) {
    state.PauseTiming();
    testhost::WriteFile(path, fixture.file);
    state.ResumeTiming();
    if (InsertAtFront(path, fixture.newPage) != ResultSuccess) state.SkipWithError("insert failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fixture.file.size()));
  std::remove(path.c_str());
}
BENCHMARK(BM_InsertAtFront)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
