// Save speed: whole pages, with each instruction set's kernels in turn (the argument kernels:
// 1 plain, 2 SSE2, 3 SSSE3, 4 AVX2, as SaveWithKernels takes it), and the ByteRun1 packer on
// its own.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>

#include "Common/TOOLFUNC.h"
#include "Common/kernels/kernel_table.h"
#include "tests/support/host_save.h"

using namespace testhost;

namespace {

// A picture as paint programs make them: flat areas and gradients with some noise.
SaveImage TypicalImage(uint32_t width, uint32_t height, int32_t bits) {
  SaveImage image;
  image.width = width;
  image.height = height;
  image.bits = bits;
  // The fixed seed gives the same picture on each run, so timings can be set beside each other.
  std::mt19937 random(5);
  uint32_t rowBytes = HostRowBytes(width, bits);
  for (uint32_t y = 0; y < height; ++y) {
    Bytes row(rowBytes);
    for (uint32_t i = 0; i < rowBytes; ++i) {
      // Bands 97 bytes wide and 61 rows high, a step of 29 between neighbours, cut to 8 bits: byte
      // 97 of row 0 is 29, byte 96 is 0.
      uint8_t flat = static_cast<uint8_t>((i / 97 + y / 61) * 29);
      // One block in three, 700 bytes by 300 rows, is noise, and the blocks shift from band to
      // band: row 0 has noise in bytes 0 to 699, row 300 first in bytes 1400 to 2099.
      row[i] = (i / 700 + y / 300) % 3 == 0 ? static_cast<uint8_t>(random()) : flat;
    }
    image.rows.push_back(std::move(row));
  }
  for (int i = 0; i < 256; ++i) image.palette[i][0] = image.palette[i][1] = image.palette[i][2] = static_cast<uint8_t>(i);
  return image;
}

void BM_SavePage(benchmark::State& state) {
  int32_t bits = static_cast<int32_t>(state.range(0));
  int32_t format = static_cast<int32_t>(state.range(1));
  int32_t kernels = static_cast<int32_t>(state.range(2));
  if (DetectInstructionSet() < kernels) {
    state.SkipWithError("instruction set missing");
    return;
  }
  SaveHost host;
  SetUpSave(&host, TypicalImage(4096, 4096, bits), TempPath("bench.iff"), format);
  host.widestKernels = kernels;
  // An untimed save first, since the timed loop does not look at the results.
  if (Save(&host) != ResultSuccess) {
    state.SkipWithError("the save failed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(Save(&host));
  // Counts the bytes of the picture's rows, not of the file, so packed and raw saves compare
  // directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096 * HostRowBytes(4096, bits));
  std::remove(host.path.c_str());
}
BENCHMARK(BM_SavePage)
    ->ArgsProduct({{8, 24}, {FormatIlbm, FormatIlbmRaw}, benchmark::CreateDenseRange(1, 4, 1)})
    ->ArgNames({"bits", "format", "kernels"})
    ->Unit(benchmark::kMillisecond);

void PackBench(benchmark::State& state, const Bytes& row) {
  Bytes out(2 * row.size() + 5);
  // The count is checked once here; the timed calls pack the same bytes again.
  int32_t n = PackByteRun1(row.data(), static_cast<int32_t>(row.size()), out.data());
  if (n <= 0 || static_cast<size_t>(n) > out.size()) {
    state.SkipWithError("packer gave a wrong count");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(PackByteRun1(row.data(), static_cast<int32_t>(row.size()), out.data()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(row.size()));
}

void BM_PackNoEqualNeighbours(benchmark::State& state) {
  Bytes row(1 << 20);
  // Neighbours differ even where the value wraps, from 250 to 0, so there is no run to find.
  for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i % 251);
  PackBench(state, row);
}
BENCHMARK(BM_PackNoEqualNeighbours);

void BM_PackTypicalRows(benchmark::State& state) {
  // With only 8 rows the pattern depends on the column alone, so the rows share their flat bands
  // and differ in the noise.
  SaveImage image = TypicalImage(8192, 8, 8);
  Bytes row;
  for (const Bytes& r : image.rows) row.insert(row.end(), r.begin(), r.end());
  PackBench(state, row);
}
BENCHMARK(BM_PackTypicalRows);

void BM_PackLongRuns(benchmark::State& state) {
  Bytes row(1 << 20);
  // Runs of 1000 equal bytes; after 256 of them the value goes from 255 to 0, which still ends the
  // run.
  for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i / 1000);
  PackBench(state, row);
}
BENCHMARK(BM_PackLongRuns);

}  // namespace

BENCHMARK_MAIN();
