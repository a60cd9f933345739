// Arbitrary bytes as an ILBM file: every page is described and loaded; nothing may crash,
// hang or be left behind, and a page that describes must load or fail with a code.
#include <string.h>

#include "fuzz_host.h"
#include "host/filter.h"
#include "host/kernel.h"
#include "host/results.h"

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
  WriteScratch(path, data, size);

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

  for (int32_t page = 1; page <= pages && page <= 8; ++page) {
    FileInfo pageInfo{};
    handle = KernelOpen(path.c_str(), KernelAccessRead, KernelPermissionRead);
    options.PageNumber = static_cast<uint32_t>(page);
    request.FileHandle = handle;
    request.Info = &pageInfo;
    int32_t pageDescribed = fltInfo(&request);
    KernelClose(handle);
    RequireKernelClean("fltInfo of a page");

    BitmapDescriptor bitmap{};
    uint32_t sum = 0;
    LoadRequest load{};
    load.FileName = path.c_str();
    load.Bitmap = &bitmap;
    load.Callback = TouchRow;
    load.UserData = reinterpret_cast<HostValue>(&sum);
    load.CallbackValue = pageDescribed == ResultSuccess ? RowBytes(pageInfo) : 0;
    load.Options = &options;
    int32_t loaded = fltLoad(&load);
    RequireKernelClean("fltLoad");
    // A page the reader cannot describe cannot load either.
    if (pageDescribed != ResultSuccess && loaded == ResultSuccess) abort();
  }
  return 0;
}
