// Decoding speed: whole loads of large pages, with each instruction set's kernels in turn
// (the argument kernels: 1 plain, 2 SSE2, 3 SSSE3, 4 AVX2, as LoadWithKernels takes it),
// and the two inner loops alone.
#include <benchmark/benchmark.h>

#include "big_pages.h"
#include "Common/kernels/kernel_table.h"
#include "filter/body_decoder.h"
#include "filter/forced_kernels.h"
#include "tests/support/colour_forms.h"
#include "tests/support/form_files.h"
#include "tests/support/host_load.h"
#include "tests/support/unpack_row.h"

namespace {

int32_t TK_STDCALL TakeRow(HostValue, BitmapDescriptor*, uint8_t* row, int32_t, int32_t, int32_t, HostValue) {
  benchmark::DoNotOptimize(row[0]);
  return ResultSuccess;
}

std::string PagePath(const char* name, int planes, bool packed, int ham) {
  std::string path = std::string(ILBM_TEST_TMP) + "/bench-load-" + name + ".iff";
  if (!testhost::FileExists(path)) testhost::WriteFile(path, bench::BigPage(4096, 4096, planes, packed, ham));
  return path;
}

void LoadPath(benchmark::State& state, const std::string& path, int bits) {
  int32_t kernels = static_cast<int32_t>(state.range(0));
  if (DetectInstructionSet() < kernels) {
    state.SkipWithError("instruction set missing");
    return;
  }
  BitmapDescriptor bitmap{};
  LoadOptions options{};
  LoadRequest request = testhost::LoadRequestFor(path.c_str(), &bitmap, &options, TakeRow);
  for (auto _ : state) {
    if (LoadWithKernels(&request, kernels) != ResultSuccess) state.SkipWithError("load failed");
  }
  state.SetBytesProcessed(state.iterations() * int64_t{4096} * 4096 * bits / 8);
  state.SetLabel("output bytes/s, 4096x4096");
}

void Load(benchmark::State& state, const char* name, int planes, bool packed, int ham) {
  LoadPath(state, PagePath(name, planes, packed, ham), ham ? 24 : planes);
}

// The other body layouts at 8 planes: PBM packed, ACBM, compression 2 (VDAT).
void LoadForm(benchmark::State& state, const char* name) {
  std::string path = std::string(ILBM_TEST_TMP) + "/bench-load-" + name + ".iff";
  if (!testhost::FileExists(path)) {
    forms::Picture picture{4096, 4096, 8, forms::Pattern::Blocky};
    std::string form = name;
    testhost::WriteFile(path, form == "pbm" ? forms::PbmPage(picture, true)
                              : form == "acbm" ? forms::AcbmPage(picture)
                                               : forms::VdatPage(picture));
  }
  LoadPath(state, path, 8);
}

// Line palettes: PCHG small changes Huffman-coded on 5 planes (rows through the registers to
// 24 bits), SHAM on HAM6 (the HAM table made again at every row).
void LoadLines(benchmark::State& state, const char* name) {
  std::string path = std::string(ILBM_TEST_TMP) + "/bench-load-" + name + ".iff";
  if (!testhost::FileExists(path)) {
    bool sham = std::string(name) == "sham-ham6";
    forms::LinePicture lines;
    lines.picture = {4096, 4096, static_cast<uint8_t>(sham ? 6 : 5), forms::Pattern::Blocky, sham};
    lines.chunk = sham ? forms::LineChunk::Sham : forms::LineChunk::PchgSmall;
    lines.huffman = !sham;
    lines.packed = true;
    testhost::WriteFile(path, forms::LinePalettePage(lines));
  }
  LoadPath(state, path, 24);
}

void EachKernelSet(benchmark::internal::Benchmark* b) {
  b->DenseRange(InstructionSetPlain, InstructionSetAvx512)->ArgName("kernels")->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(Load, planes8_packed, "p8-packed", 8, true, 0)->Apply(EachKernelSet);
BENCHMARK_CAPTURE(Load, planes8_raw, "p8-raw", 8, false, 0)->Apply(EachKernelSet);
BENCHMARK_CAPTURE(Load, planes4_packed, "p4-packed", 4, true, 0)->Apply(EachKernelSet);
BENCHMARK_CAPTURE(Load, planes24_packed, "p24-packed", 24, true, 0)->Apply(EachKernelSet);
BENCHMARK_CAPTURE(Load, ham8_packed, "ham8-packed", 8, true, 8)->Apply(EachKernelSet);
BENCHMARK_CAPTURE(LoadForm, pbm_packed, "pbm")->Apply(EachKernelSet);
BENCHMARK_CAPTURE(LoadForm, acbm, "acbm")->Apply(EachKernelSet);
BENCHMARK_CAPTURE(LoadForm, vdat, "vdat")->Apply(EachKernelSet);
BENCHMARK_CAPTURE(LoadLines, pchg_planes5, "pchg-planes5")->Apply(EachKernelSet);
BENCHMARK_CAPTURE(LoadLines, sham_ham6, "sham-ham6")->Apply(EachKernelSet);

// FORM DEEP, 4096 x 4096 pixels of red, green, blue, alpha: unpacked, ByteRun1 over pixels
// (the writer's runs of a page of long runs) and TVDC; no kernel of its own.
void LoadDeep(benchmark::State& state, const char* name, uint16_t compression) {
  std::string path = std::string(ILBM_TEST_TMP) + "/bench-load-deep-" + name + ".iff";
  if (!testhost::FileExists(path))
    testhost::WriteFile(path, colourforms::DeepPage(colourforms::Picture{4096, 4096, true}, "RGBA", compression).file);
  LoadPath(state, path, 24);
}
BENCHMARK_CAPTURE(LoadDeep, deep_raw, "raw", 0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LoadDeep, deep_runs, "runs", 1)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LoadDeep, deep_tvdc, "tvdc", 5)->Arg(1)->Unit(benchmark::kMillisecond);

// The unpacker alone on one packed body row of a 4096-pixel 8-plane page, read again and
// again from a file.
void UnpackRow(benchmark::State& state) {
  bench::Bytes packed;
  for (uint32_t y = 0; y < 64; ++y) {
    bench::Bytes row = bench::BodyRow(4096, y, 8, true);
    packed.insert(packed.end(), row.begin(), row.end());
  }
  std::string path = std::string(ILBM_TEST_TMP) + "/bench-unpack.bin";
  testhost::WriteFile(path, packed);
  IlbmHeaderState header{};
  ImageDescriptor descriptor{};
  descriptor.State = &header;
  descriptor.PlaneRowBytes = 512;
  descriptor.BitsPerPixel = 8;
  descriptor.BodyRowBytes = 4096;
  bench::Bytes out(4096);
  int32_t file = KernelOpen(path.c_str(), KernelAccessRead, KernelPermissionRead);
  for (auto _ : state) {
    KernelSeek(file, 0, KernelSeekStart);
    for (int y = 0; y < 64; ++y) {
      if (UnpackByteRun1Row(&descriptor, file, out.data(), 4096) != ResultSuccess) state.SkipWithError("unpack failed");
    }
  }
  KernelClose(file);
  state.SetBytesProcessed(state.iterations() * 64 * 4096);
}
BENCHMARK(UnpackRow);

// Planar to chunky alone, per plane count, on a 4096-pixel row.
void Merge(benchmark::State& state) {
  int planes = static_cast<int>(state.range(0));
  IlbmHeaderState header{};
  header.RawBmhd[8] = static_cast<uint8_t>(planes);
  ChooseKernels(&header.Kernels, KernelsAsDetected);  // as a load picks them at its first row
  ImageDescriptor descriptor{};
  descriptor.State = &header;
  descriptor.Width = 4096;
  descriptor.PlaneRowBytes = 512;
  bench::Bytes body = bench::BodyRow(4096, 300, planes, false);
  std::vector<uint8_t*> rows;
  for (int p = 0; p < planes; ++p) rows.push_back(body.data() + 512 * p);
  int32_t length = static_cast<int32_t>(PaddedRowBytes(4096, static_cast<uint64_t>(planes)));
  bench::Bytes out(static_cast<size_t>(length));
  for (auto _ : state) {
    MergePlanes(&descriptor, out.data(), length, rows.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 4096);
  state.SetLabel("pixels/s");
}
BENCHMARK(Merge)->Arg(1)->Arg(4)->Arg(5)->Arg(8)->Arg(24);

}  // namespace

BENCHMARK_MAIN();
