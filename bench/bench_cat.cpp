// Inserting a new page at the front of a CAT of about 50 MB through fltSave: the page is
// written at the end, everything behind page 1 moves back in large pieces and the new page
// is copied forward into the gap. And the member walk of every fltInfo and fltLoad over CATs
// of 1000 and 5000 small pages (64 x 64, 4 planes, about 2.2 KB each): the time per member
// walked, beside the shared scan that lists every page in one walk.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "Common/page_rules.h"
#include "tests/support/cat_files.h"
#include "tests/support/host_load.h"
#include "tests/support/host_save.h"
#include "tests/support/test_host.h"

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

constexpr uint16_t kSmallSide = 64;

// A CAT of `pages` small pages, written once per page count.
std::string SmallPageCat(int pages) {
  const std::string path = std::string(ILBM_TEST_TMP) + "/bench-small-cat-" + std::to_string(pages) + ".iff";
  iff::PageShape layout;
  layout.width = kSmallSide;
  layout.height = kSmallSide;
  layout.planes = 4;
  layout.cmapEntries = 16;
  testhost::WriteFile(path, catfiles::CatOf(std::vector<iff::Bytes>(static_cast<size_t>(pages), iff::Page(layout))));
  return path;
}

// Per member walked: every fltInfo walks all of them, whichever page it describes.
void SetPerMember(benchmark::State& state, int members) {
  state.counters["per_member"] = benchmark::Counter(static_cast<double>(members),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void BM_DescribeLastPage(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  const std::string path = SmallPageCat(pages);
  FileInfo info{};
  if (testhost::Describe(path, static_cast<uint32_t>(pages), &info) != ResultSuccess || info.PageCount != pages ||
      info.Width != kSmallSide) {
    state.SkipWithError("fltInfo did not describe the last page");
  }
  for (auto _ : state) benchmark::DoNotOptimize(testhost::Describe(path, static_cast<uint32_t>(pages), &info));
  SetPerMember(state, pages);
}
BENCHMARK(BM_DescribeLastPage)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond)->UseRealTime();

int32_t TakeNoRow(HostValue, BitmapDescriptor*, uint8_t*, int32_t, int32_t, int32_t, HostValue) { return 1; }

void BM_LoadMiddlePage(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  const std::string path = SmallPageCat(pages);
  BitmapDescriptor bitmap{};
  bitmap.Width = kSmallSide;
  bitmap.Height = kSmallSide;
  bitmap.BitsPerPixel = 4;
  LoadOptions options{};
  options.PageNumber = static_cast<uint32_t>(pages / 2);
  LoadRequest request = testhost::LoadRequestFor(path.c_str(), &bitmap, &options, TakeNoRow);
  if (fltLoad(&request) != ResultSuccess) state.SkipWithError("fltLoad failed");
  for (auto _ : state) benchmark::DoNotOptimize(fltLoad(&request));
  SetPerMember(state, pages);
}
BENCHMARK(BM_LoadMiddlePage)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond)->UseRealTime();

bool CountPage(void* context, const PageFacts*, PageReason reason) {
  *static_cast<int*>(context) += reason == PageReasonFine ? 1 : 0;
  return true;
}

// Every page in one walk, as ilbm info and load --all list them.
void BM_ScanEveryPage(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  const std::string path = SmallPageCat(pages);
  const int32_t handle = KernelOpen(path.c_str(), KernelAccessRead, KernelPermissionRead);
  for (auto _ : state) {
    int fine = 0;
    PageFacts facts;
    if (ScanEveryPage(handle, CountPage, &fine, &facts) != PageReasonFine || fine != pages)
      state.SkipWithError("the scan missed pages");
  }
  KernelClose(handle);
  SetPerMember(state, pages);
}
BENCHMARK(BM_ScanEveryPage)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
