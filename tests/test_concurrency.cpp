// The module keeps no state between calls: many threads working on different files at once
// get exactly what each gets alone.
#include <thread>

#include "support/host_load.h"

using namespace testhost;

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 25;

struct Description {
  int32_t result;
  uint32_t width, height, page;
  int32_t bits, pages;
  bool operator==(const Description& o) const {
    return result == o.result && width == o.width && height == o.height && page == o.page && bits == o.bits &&
           pages == o.pages;
  }
};

Description DescribeOnce(const std::string& path, uint32_t page) {
  FileInfo info{};
  int32_t result = Describe(path, page, &info);
  return {result, info.Width, info.Height, info.PageNumber, info.BitsPerPixel, info.PageCount};
}

class Concurrency : public ModuleTest {};

TEST_F(Concurrency, DescribingManyFilesAtOnce) {
  std::vector<std::string> paths;
  std::vector<Description> alone;
  for (int t = 0; t < kThreads; ++t) {
    iff::PageSpec a, b;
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
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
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
    paths.push_back(PeerPath(line.substr(0, line.find(' ')) + ".iff"));
  }
  std::vector<Bytes> alone;
  for (const std::string& path : paths) {
    LoadedPage page = LoadPage(path);
    ASSERT_EQ(page.result, ResultSuccess) << path;
    alone.push_back(PageRgb(page));
  }
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        size_t i = static_cast<size_t>(t * kRounds + r) % paths.size();
        LoadedPage page = LoadPage(paths[i]);
        if (page.result != ResultSuccess || PageRgb(page) != alone[i]) ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
