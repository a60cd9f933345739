// Inserting a new page at the front of a CAT of about 50 MB: everything behind page 1 moves
// back through the 1024-byte buffer and the new page is copied forward into the gap.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "filter/cat_container.h"
#include "filter/page_placement.h"
#include "support/cat_files.h"
#include "support/test_host.h"

namespace {

constexpr int kOldPages = 50;

// Pages of about 1 MB each (2048 × 512, 8 planes, unpacked) and a smaller new page last.
iff::Bytes BigPage(uint16_t width, uint16_t height) {
  iff::PageSpec layout;
  layout.width = width;
  layout.height = height;
  layout.planes = 8;
  layout.cmapEntries = 256;
  return iff::Page(layout);
}

struct Fixture {
  iff::Bytes oldPage = BigPage(2048, 512);
  iff::Bytes newPage = BigPage(1024, 100);
  iff::Bytes file;
  Fixture() {
    std::vector<iff::Bytes> members(kOldPages, oldPage);
    members.push_back(newPage);
    file = catfiles::CatOf(members);
  }
};

int32_t InsertAtFront(const std::string& path) {
  SaveRequest request{};
  SaveOptions options{};
  request.FormatCode = FormatIlbmCat;
  request.Options = &options;
  options.Flags = SaveOptionInsert;
  options.PageNumber = 1;
  int32_t file = KernelOpen(path.c_str(), KernelAccessUpdate, KernelPermissionWrite);
  if (file < 0) return ResultOpenWriteFailed;
  int32_t result = PlaceNewPage(&request, file);
  if (result == ResultSuccess) result = FinishCat(file);
  KernelClose(file);
  return result;
}

void BM_InsertAtFront(benchmark::State& state) {
  static const Fixture fixture;
  const std::string path = std::string(ILBM_TEST_TMP) + "/bench-cat.iff";

  // Correct before timed: the new page comes first, the old ones follow unchanged.
  testhost::WriteFile(path, fixture.file);
  if (InsertAtFront(path) != ResultSuccess) {
    state.SkipWithError("insert failed");
    return;
  }
  catfiles::Listing listing = catfiles::ListCat(testhost::ReadFile(path));
  if (listing.pages.size() != kOldPages + 1 || listing.pages.front() != fixture.newPage ||
      listing.pages.back() != fixture.oldPage) {
    state.SkipWithError("pages out of order after the insert");
    return;
  }

  for (auto _ : state) {
    state.PauseTiming();
    testhost::WriteFile(path, fixture.file);
    state.ResumeTiming();
    if (InsertAtFront(path) != ResultSuccess) state.SkipWithError("insert failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fixture.file.size()));
  std::remove(path.c_str());
}
BENCHMARK(BM_InsertAtFront)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
