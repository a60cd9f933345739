// The module keeps no state between calls: many threads working on different files at once
// get exactly what each gets alone.
#include <thread>

#include "tests/support/host_load.h"
#include "tests/support/host_save.h"

using namespace testhost;

namespace {

// Thread numbers run from 0 to 7, and the tests derive file names, shapes and expected results
// from them.
constexpr int kThreads = 8;
constexpr int kRounds = 25;

struct Description {
  int32_t result;
  uint32_t width, height, page;
  int32_t bits, pages;
  // Compares the result code too, so a call that fails only under load counts as a mismatch.
  bool operator==(const Description& o) const {
    return result == o.result && width == o.width && height == o.height && page == o.page && bits == o.bits &&
           pages == o.pages;
  }
};

// The info starts zeroed, so a field the call leaves unwritten compares as 0 and not as stack
// garbage.
Description DescribeOnce(const std::string& path, uint32_t page) {
  FileInfo info{};
  int32_t result = Describe(path, page, &info);
  return {result, info.Width, info.Height, info.PageNumber, info.BitsPerPixel, info.PageCount};
}

class Concurrency : public ModuleTest {};

TEST_F(Concurrency, DescribingManyFilesAtOnce) {
  std::vector<std::string> paths;
  std::vector<Description> alone;
  // Each file gets its own widths, so an answer mixed up between threads shows. Even threads ask
  // for page 1 and odd ones for page 2: thread 3 expects width 103, thread 2 expects width 12.
  for (int t = 0; t < kThreads; ++t) {
    iff::PageShape a, b;
    a.width = static_cast<uint16_t>(10 + t);
    a.planes = static_cast<uint8_t>(1 + t % 8);
    b.width = static_cast<uint16_t>(100 + t);
    b.height = 7;
    b.planes = 24;
    b.cmapEntries = 0;
    paths.push_back(TempPath("file" + std::to_string(t) + ".iff"));
    WriteFile(paths.back(), iff::Group("CAT ", "ILBM", iff::Cat({iff::Page(a), iff::Page(b)})));
    alone.push_back(DescribeOnce(paths.back(), 1 + t % 2));
  }
  // One slot per thread: each thread writes only its own, so no lock is needed, and the slots are
  // read only after the joins.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it; the vectors captured by
    // reference outlive the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        if (!(DescribeOnce(paths[t], 1 + t % 2) == alone[t])) ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

TEST_F(Concurrency, LoadingManyFilesAtOnce) {
  if (!HavePeerFiles()) GTEST_SKIP() << "netpbm not installed";
  std::vector<std::string> paths;
  for (const std::string& line : ReadLines(PeerPath("manifest.txt"))) {
    // The file name is the manifest line up to its first space, or the whole line if it has none.
    paths.push_back(PeerPath(line.substr(0, line.find(' ')) + ".iff"));
  }
  std::vector<Bytes> alone;
  for (const std::string& path : paths) {
    LoadedPage page = LoadPage(path);
    // This assertion leaves the test early, which is fine here because no thread has been started
    // yet.
    ASSERT_EQ(page.result, ResultSuccess) << path;
    alone.push_back(PageRgb(page));
  }
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        // Thread t starts at file t * 25 and wraps round: with 30 files, thread 1 begins at 25 and
        // returns to file 0 in its sixth round.
        size_t i = static_cast<size_t>(t * kRounds + r) % paths.size();
        LoadedPage page = LoadPage(paths[i]);
        if (page.result != ResultSuccess || PageRgb(page) != alone[i]) ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

// Each thread saves pages of its own into a file of its own, single and multi-page, and
// describes and loads them back, all threads at once: every file comes out byte for byte as
// the same saves give one at a time.
TEST_F(Concurrency, SavingLoadingAndDescribingAtOnce) {
  // Everything depends on t, r and the path alone, so a second run can be compared with the first.
  // Result codes are recorded, not asserted.
  auto work = [](int t, const std::string& path) {
    Bytes summary;
    for (int r = 0; r < 4; ++r) {
      SaveHost host;
      static const int32_t depths[] = {1, 3, 5, 8, 24};
      // For t = 3, r = 2 this is a 44 x 5 image of depth 1 with seed 32.
      SetUpSave(&host, RandomImage(17 + 9 * static_cast<uint32_t>(t), 5, depths[(t + r) % 5], static_cast<uint32_t>(t * 10 + r)), path,
                t % 2 ? int32_t{FormatIlbmCat} : int32_t{FormatIlbmCatRaw});
      host.options.Flags = r % 2 ? uint32_t{SaveOptionInsert} : 0u;
      // Round 0 saves page 1 without the insert flag, which starts the file afresh; the threaded
      // run needs this, as it finds the file left by the run alone. Rounds 1 to 3 ask for pages 2,
      // 3 and 1.
      host.options.PageNumber = r == 0 ? 1 : 1 + r % 3;
      summary.push_back(static_cast<uint8_t>(Save(&host)));
      FileInfo info{};
      summary.push_back(static_cast<uint8_t>(Describe(path, 2, &info)));
      summary.push_back(static_cast<uint8_t>(info.PageCount));
      LoadSettings settings;
      settings.page = 1;
      Bytes pixels = PageRgb(LoadPage(path, settings));
      summary.insert(summary.end(), pixels.begin(), pixels.end());
    }
    Bytes file = ReadFile(path);
    summary.insert(summary.end(), file.begin(), file.end());
    return summary;
  };
  std::vector<std::string> paths;
  std::vector<Bytes> alone;
  for (int t = 0; t < kThreads; ++t) {
    paths.push_back(TempPath("saved" + std::to_string(t) + ".iff"));
    alone.push_back(work(t, paths.back()));
  }
  // Sized before the threads start, so each assigns to its own element and the vector never
  // reallocates.
  std::vector<Bytes> together(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] { together[t] = work(t, paths[t]); });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(together[t] == alone[t]) << "thread " << t;
}

}  // namespace
