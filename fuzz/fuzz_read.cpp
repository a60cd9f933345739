// Arbitrary bytes as an ILBM file: every page is described and loaded, and so are page 0,
// one past the count and 0xFFFFFFFF; nothing may crash, hang or be left behind, and a page
// that describes must load or fail with a code.
#include <string.h>

#include <vector>

#include "Common/iff_format.h"
#include "fuzz_host.h"
#include "host/filter.h"
#include "host/kernel.h"
#include "host/results.h"
#include "tests/support/host_load.h"

namespace {

int32_t TK_STDCALL TouchRow(HostValue sum, BitmapDescriptor*, uint8_t* row, int32_t, int32_t,
                            int32_t, HostValue bytes) {
  auto* total = reinterpret_cast<uint32_t*>(sum);
  for (HostValue i = 0; i < bytes; ++i) *total += row[i];  // every delivered byte is readable
  return ResultSuccess;
}

uint32_t RowBytes(const FileInfo& info) {
  return static_cast<uint32_t>(((static_cast<uint64_t>(info.Width) * info.BitsPerPixel + 31) / 8) & ~3ull);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = FuzzScratchPath("read");
  // Nearly every mutation breaks the rule that the outer group fills the file exactly, and
  // the reader stops there. Seven inputs in eight get the size field the length asks for,
  // so that they reach the chunk scan and the body decoders; the eighth keeps its own.
  std::vector<uint8_t> bytes(data, data + size);
  if (size >= GroupHeaderBytes && (data[size - 1] & 7) != 0) PutBigEndian32(&bytes[4], static_cast<uint32_t>(size - 8));
  WriteScratch(path, bytes.data(), size);

  int32_t handle = KernelOpen(path.c_str(), KernelAccessRead, KernelPermissionRead);
  if (handle < 0) abort();
  LoadOptions options{};
  FileInfo info{};
  InfoRequest request{};
  request.FileHandle = handle;
  request.Info = &info;
  request.Options = &options;
  options.PageNumber = 1;
  int32_t described = fltInfo(&request);
  int32_t pages = described == ResultSuccess ? info.PageCount : 1;
  KernelClose(handle);
  RequireKernelClean("fltInfo");

  // Every page up to 8, then the numbers at the edges: 0, one past the count, the largest.
  const uint32_t edges[] = {0, static_cast<uint32_t>(pages) + 1, 0xFFFFFFFFu};
  for (int32_t step = 1; step <= (pages < 8 ? pages : 8) + 3; ++step) {
    int32_t last = pages < 8 ? pages : 8;
    uint32_t page = step <= last ? static_cast<uint32_t>(step) : edges[step - last - 1];
    FileInfo pageInfo{};
    handle = KernelOpen(path.c_str(), KernelAccessRead, KernelPermissionRead);
    options.PageNumber = page;
    request.FileHandle = handle;
    request.Info = &pageInfo;
    int32_t pageDescribed = fltInfo(&request);
    KernelClose(handle);
    RequireKernelClean("fltInfo of a page");

    BitmapDescriptor bitmap{};
    uint32_t sum = 0;
    int32_t loaded = testhost::LoadRows(path, page, &bitmap, TouchRow, reinterpret_cast<HostValue>(&sum),
                                        pageDescribed == ResultSuccess ? RowBytes(pageInfo) : 0);
    RequireKernelClean("fltLoad");
    // A page the reader cannot describe cannot load either, and a page number beyond the
    // count names the last page.
    if (pageDescribed != ResultSuccess && loaded == ResultSuccess) abort();
    if (pageDescribed == ResultSuccess && described == ResultSuccess &&
        pageInfo.PageNumber != (page == 0 ? 1u : page > static_cast<uint32_t>(pages) ? static_cast<uint32_t>(pages) : page)) {
      abort();
    }
  }
  return 0;
}
