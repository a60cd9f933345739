// Each kernel variant alone over whole pages of 512², 2048², 4096² and 8192² pixels (the
// mandelbrot pages of bench/make-pages.sh where they exist, else made-up pages), each with
// x_memcpy: its time over that of one memcpy of the bytes it produces, in the same run.
// Each variant's output is checked against the plain kernel's before it is timed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <map>

#include "Common/kernels/kernel_table.h"
#include "big_pages.h"
#include "tests/support/host_load.h"

namespace {

using bench::Bytes;
using Clock = std::chrono::steady_clock;

// One page in every form the kernels take or give, whole pages back to back.
struct PageForms {
  uint32_t size = 0;
  int32_t bits = 0;
  int32_t planeRowBytes = 0, bodyRowBytes = 0, hostRowBytes = 0;
  Bytes host;     // host rows as fltLoad delivers them
  Bytes planar;   // body rows, unpacked
  Bytes packed;   // body rows, each plane row packed on its own
  std::vector<int32_t> packedRowStarts;
};

std::string PagePath(uint32_t size, int32_t bits) {
  const char* folder = std::getenv("ILBM_BENCH_PAGES");
  std::string base = folder ? folder : ILBM_BENCH_PAGES;
  std::string path = base + "/" + std::to_string(size) + (bits == 8 ? "-p8.iff" : "-p24.iff");
  if (testhost::FileExists(path)) return path;
  path = testhost::TempPath("bench-kernels-" + std::to_string(size) + "-" + std::to_string(bits) + ".iff");
  if (!testhost::FileExists(path)) testhost::WriteFile(path, bench::BigPage(size, size, bits, true));
  return path;
}

// Where each plane's row starts within one body row: planes->size() planes, one after another.
void PointAtPlaneRows(uint8_t* body, int32_t planeRowBytes, std::vector<uint8_t*>* planes) {
  for (size_t p = 0; p < planes->size(); ++p) (*planes)[p] = body + static_cast<int32_t>(p) * planeRowBytes;
}

const PageForms& Forms(uint32_t size, int32_t bits) {
  static std::map<std::pair<uint32_t, int32_t>, PageForms> made;
  PageForms& forms = made[{size, bits}];
  if (forms.size) return forms;
  testhost::LoadedPage page = testhost::LoadPage(PagePath(size, bits));
  forms.size = size;
  forms.bits = bits;
  forms.planeRowBytes = PlaneRowBytesFor(size);
  forms.bodyRowBytes = forms.planeRowBytes * bits;
  forms.hostRowBytes = static_cast<int32_t>(PaddedRowBytes(size, static_cast<uint64_t>(bits)));
  forms.host.resize(static_cast<size_t>(forms.hostRowBytes) * size);
  forms.planar.assign(static_cast<size_t>(forms.bodyRowBytes) * size, 0);
  Bytes packedRow(2 * static_cast<size_t>(forms.bodyRowBytes) + 5);
  for (uint32_t y = 0; y < size && y < page.rows.size(); ++y) {
    std::memcpy(&forms.host[y * static_cast<size_t>(forms.hostRowBytes)], page.rows[y].data(), static_cast<size_t>(forms.hostRowBytes));
    uint8_t* body = &forms.planar[y * static_cast<size_t>(forms.bodyRowBytes)];
    std::vector<uint8_t*> planes(static_cast<size_t>(bits));
    PointAtPlaneRows(body, forms.planeRowBytes, &planes);
    SplitPlanesPlain(planes.data(), bits, forms.planeRowBytes, page.rows[y].data(), forms.hostRowBytes);
    int32_t count = 0;
    for (int32_t p = 0; p < bits; ++p) count += PackByteRun1(planes[static_cast<size_t>(p)], forms.planeRowBytes, packedRow.data() + count);
    forms.packedRowStarts.push_back(static_cast<int32_t>(forms.packed.size()));
    forms.packed.insert(forms.packed.end(), packedRow.begin(), packedRow.begin() + count);
  }
  forms.packedRowStarts.push_back(static_cast<int32_t>(forms.packed.size()));
  return forms;
}

double MemcpySeconds(size_t bytes) {
  Bytes from(bytes, 0x5A), to(bytes, 0);
  double best = 1e30;
  for (int i = 0; i < 5; ++i) {
    Clock::time_point start = Clock::now();
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    if (s < best) best = s;
  }
  return best;
}

// Runs work once per iteration and reports bytes per second of its output and x_memcpy;
// but first runs it once with the plain kernel and once with the variant, and refuses to time
// a variant whose output differs (work(false) runs the plain kernel; output() is what the
// last run left).
template <typename Work, typename Output>
void Measure(benchmark::State& state, size_t outputBytes, Work work, Output output) {
  work(false);
  Bytes plain = output();
  work(true);
  if (output() != plain) {
    state.SkipWithError("the variant's output differs from the plain kernel's");
    return;
  }
  double copy = MemcpySeconds(outputBytes);
  Clock::time_point start = Clock::now();
  for (auto _ : state) {
    work(true);
    benchmark::ClobberMemory();
  }
  double each = std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(outputBytes));
  state.counters["x_memcpy"] = each / copy;
}

bool Skip(benchmark::State& state, int32_t needed) {
  if (DetectInstructionSet() >= needed) return false;
  state.SkipWithError("instruction set missing");
  return true;
}

typedef void (*MergeKernel)(uint8_t*, int32_t, uint8_t* const*, int32_t, int32_t);

void Merge(benchmark::State& state, MergeKernel kernel, int32_t needed, int32_t bits) {
  if (Skip(state, needed)) return;
  const PageForms& forms = Forms(static_cast<uint32_t>(state.range(0)), bits);
  Bytes out(forms.host.size());
  std::vector<uint8_t*> planes(static_cast<size_t>(bits));
  Measure(state, out.size(), [&](bool variant) {
    MergeKernel run = variant ? kernel : MergePlanesPlain;
    for (uint32_t y = 0; y < forms.size; ++y) {
      PointAtPlaneRows(const_cast<uint8_t*>(&forms.planar[y * static_cast<size_t>(forms.bodyRowBytes)]),
                       forms.planeRowBytes, &planes);
      run(&out[y * static_cast<size_t>(forms.hostRowBytes)], forms.hostRowBytes, planes.data(), bits, forms.planeRowBytes);
    }
  }, [&] { return out; });
}

typedef void (*SplitKernel)(uint8_t**, int32_t, int32_t, const uint8_t*, int32_t);

void Split(benchmark::State& state, SplitKernel kernel, int32_t needed, int32_t bits) {
  if (Skip(state, needed)) return;
  const PageForms& forms = Forms(static_cast<uint32_t>(state.range(0)), bits);
  Bytes out(forms.planar.size());
  std::vector<uint8_t*> planes(static_cast<size_t>(bits));
  Measure(state, out.size(), [&](bool variant) {
    SplitKernel run = variant ? kernel : SplitPlanesPlain;
    std::memset(out.data(), 0, out.size());  // the save clears each body row first too
    for (uint32_t y = 0; y < forms.size; ++y) {
      PointAtPlaneRows(&out[y * static_cast<size_t>(forms.bodyRowBytes)], forms.planeRowBytes, &planes);
      run(planes.data(), bits, forms.planeRowBytes, &forms.host[y * static_cast<size_t>(forms.hostRowBytes)], forms.hostRowBytes);
    }
  }, [&] { return out; });
}

typedef int32_t (*PackKernel)(const uint8_t*, int32_t, uint8_t*);

void Pack(benchmark::State& state, PackKernel kernel, int32_t needed, int32_t bits) {
  if (Skip(state, needed)) return;
  const PageForms& forms = Forms(static_cast<uint32_t>(state.range(0)), bits);
  Bytes out(2 * forms.planar.size() + 5);
  // x_memcpy against the bytes read: the packed output is smaller and varies by page.
  int32_t count = 0;
  Measure(state, forms.planar.size(), [&](bool variant) {
    PackKernel run = variant ? kernel : PackByteRun1;
    count = 0;
    for (size_t at = 0; at < forms.planar.size(); at += static_cast<size_t>(forms.planeRowBytes)) {
      count += run(&forms.planar[at], forms.planeRowBytes, out.data() + count);
    }
    benchmark::DoNotOptimize(count);
  }, [&] { return Bytes(out.begin(), out.begin() + count); });
}

typedef int32_t (*UnpackKernel)(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t*);

// Rows back to back, as in a load's body row buffer, with the room after the last one that
// the AVX2 unpacker may store into; each row's input runs on to the page's end, as a load's
// read buffer holds the rows after it.
void Unpack(benchmark::State& state, UnpackKernel kernel, int32_t needed, int32_t bits) {
  if (Skip(state, needed)) return;
  const PageForms& forms = Forms(static_cast<uint32_t>(state.range(0)), bits);
  Bytes out(forms.planar.size() + UnpackOutputRoom);
  Measure(state, out.size(), [&](bool variant) {
    UnpackKernel run = variant ? kernel : UnpackByteRun1Plain;
    for (uint32_t y = 0; y < forms.size; ++y) {
      int32_t used = 0;
      int32_t start = forms.packedRowStarts[y];
      run(&forms.packed[static_cast<size_t>(start)], static_cast<int32_t>(forms.packed.size()) - start,
          &out[y * static_cast<size_t>(forms.bodyRowBytes)], forms.bodyRowBytes, &used);
    }
  }, [&] { return Bytes(out.begin(), out.end() - UnpackOutputRoom); });
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int size : {512, 2048, 4096, 8192}) b->Arg(size);
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(Merge, plain_8, MergePlanesPlain, InstructionSetPlain, 8)->Apply(Sizes);
BENCHMARK_CAPTURE(Merge, sse2_8, MergePlanesSse2, InstructionSetSse2, 8)->Apply(Sizes);
BENCHMARK_CAPTURE(Merge, ssse3_8, MergePlanesSsse3, InstructionSetSsse3, 8)->Apply(Sizes);
BENCHMARK_CAPTURE(Merge, avx2_8, MergePlanesAvx2, InstructionSetAvx2, 8)->Apply(Sizes);
BENCHMARK_CAPTURE(Merge, avx512_8, MergePlanesAvx512, InstructionSetAvx512, 8)->Apply(Sizes);
BENCHMARK_CAPTURE(Merge, plain_24, MergePlanesPlain, InstructionSetPlain, 24)->Apply(Sizes);
BENCHMARK_CAPTURE(Merge, sse2_24, MergePlanesSse2, InstructionSetSse2, 24)->Apply(Sizes);
BENCHMARK_CAPTURE(Merge, ssse3_24, MergePlanesSsse3, InstructionSetSsse3, 24)->Apply(Sizes);
BENCHMARK_CAPTURE(Merge, avx2_24, MergePlanesAvx2, InstructionSetAvx2, 24)->Apply(Sizes);
BENCHMARK_CAPTURE(Merge, avx512_24, MergePlanesAvx512, InstructionSetAvx512, 24)->Apply(Sizes);

typedef void (*HamKernel)(const HamPage*, const HamTable*, uint8_t*, const uint8_t*);

// HAM8 decoding of the 8-plane page's values, taken as HAM8 values.
void Ham(benchmark::State& state, HamKernel kernel, int32_t needed) {
  if (Skip(state, needed)) return;
  const PageForms& forms = Forms(static_cast<uint32_t>(state.range(0)), 8);
  uint32_t width = forms.size;
  size_t rgbRow = PaddedRowBytes(width, 24);
  Bytes out(rgbRow * width);
  Bytes palette(64 * 4, 0x40);
  HamPage page{8, static_cast<int32_t>(width), palette.data(), 64};
  HamTable table;
  Measure(state, out.size(), [&](bool variant) {
    HamKernel run = variant ? kernel : DecodeHamRowPlain;
    BuildHamTable(&page, &table);  // once per page, as a load does
    for (uint32_t y = 0; y < width; ++y) {
      run(&page, &table, &out[y * rgbRow], &forms.host[y * static_cast<size_t>(forms.hostRowBytes)]);
    }
  }, [&] { return out; });
}
BENCHMARK_CAPTURE(Ham, plain, DecodeHamRowPlain, InstructionSetPlain)->Apply(Sizes);
BENCHMARK_CAPTURE(Ham, avx2, DecodeHamRowAvx2, InstructionSetAvx2)->Apply(Sizes);
BENCHMARK_CAPTURE(Ham, avx512, DecodeHamRowAvx512, InstructionSetAvx512)->Apply(Sizes);
BENCHMARK_CAPTURE(Unpack, checked_8, UnpackByteRun1Plain, InstructionSetPlain, 8)->Apply(Sizes);
BENCHMARK_CAPTURE(Unpack, plain_8, UnpackByteRun1, InstructionSetPlain, 8)->Apply(Sizes);
BENCHMARK_CAPTURE(Unpack, avx2_8, UnpackByteRun1Avx2, InstructionSetAvx2, 8)->Apply(Sizes);
BENCHMARK_CAPTURE(Unpack, checked_24, UnpackByteRun1Plain, InstructionSetPlain, 24)->Apply(Sizes);
BENCHMARK_CAPTURE(Unpack, plain_24, UnpackByteRun1, InstructionSetPlain, 24)->Apply(Sizes);
BENCHMARK_CAPTURE(Unpack, avx2_24, UnpackByteRun1Avx2, InstructionSetAvx2, 24)->Apply(Sizes);
BENCHMARK_CAPTURE(Split, plain_8, SplitPlanesPlain, InstructionSetPlain, 8)->Apply(Sizes);
BENCHMARK_CAPTURE(Split, sse2_8, SplitPlanesSse2, InstructionSetSse2, 8)->Apply(Sizes);
BENCHMARK_CAPTURE(Split, avx2_8, SplitPlanesAvx2, InstructionSetAvx2, 8)->Apply(Sizes);
BENCHMARK_CAPTURE(Split, avx512_8, SplitPlanesAvx512, InstructionSetAvx512, 8)->Apply(Sizes);
BENCHMARK_CAPTURE(Split, plain_24, SplitPlanesPlain, InstructionSetPlain, 24)->Apply(Sizes);
BENCHMARK_CAPTURE(Split, sse2_24, SplitPlanesSse2, InstructionSetSse2, 24)->Apply(Sizes);
BENCHMARK_CAPTURE(Split, avx2_24, SplitPlanesAvx2, InstructionSetAvx2, 24)->Apply(Sizes);
BENCHMARK_CAPTURE(Split, avx512_24, SplitPlanesAvx512, InstructionSetAvx512, 24)->Apply(Sizes);
BENCHMARK_CAPTURE(Pack, plain_8, PackByteRun1, InstructionSetPlain, 8)->Apply(Sizes);
BENCHMARK_CAPTURE(Pack, sse2_8, PackByteRun1Sse2, InstructionSetSse2, 8)->Apply(Sizes);
BENCHMARK_CAPTURE(Pack, avx2_8, PackByteRun1Avx2, InstructionSetAvx2, 8)->Apply(Sizes);
BENCHMARK_CAPTURE(Pack, avx512_8, PackByteRun1Avx512, InstructionSetAvx512, 8)->Apply(Sizes);
BENCHMARK_CAPTURE(Pack, plain_24, PackByteRun1, InstructionSetPlain, 24)->Apply(Sizes);
BENCHMARK_CAPTURE(Pack, sse2_24, PackByteRun1Sse2, InstructionSetSse2, 24)->Apply(Sizes);
BENCHMARK_CAPTURE(Pack, avx2_24, PackByteRun1Avx2, InstructionSetAvx2, 24)->Apply(Sizes);
BENCHMARK_CAPTURE(Pack, avx512_24, PackByteRun1Avx512, InstructionSetAvx512, 24)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
