// ilbm info: one line per page, key=value fields a person reads at a glance and a script
// splits on blanks (the compression name is quoted: it may hold blanks).
#include <cstdio>

#include "commands.h"
#include "host/kernel.h"
#include "host/results.h"

namespace {

const char* kUsage =
    "usage: ilbm info FILE [--page N | --all]\n"
    "  Describes page N (default 1; a number past the last page describes the last one),\n"
    "  or every page with --all. One line per page:\n"
    "  file=F format=single|multi page=N pages=M width=W height=H bits=B colors=C\n"
    "  compression=\"NAME\" image_bytes=S\n"
    "  colors: palette (from the file's CMAP), default (no CMAP: grey ramp), bgr (24 planes),\n"
    "  or direct (deep page without palette).\n";

const char* ColorsName(int32_t colorOrder, int32_t bits) {
  if (colorOrder == ColorOrderDefault) return "default";
  if (colorOrder == ColorOrderBgr) return "bgr";
  return bits > 8 ? "direct" : "palette";
}

std::string Name(const FileInfo& info) {
  std::string out;
  for (int i = 0; i < 20 && info.CompressionName[i]; ++i) out.push_back(static_cast<char>(info.CompressionName[i]));
  return out;
}

void PrintPage(const std::string& file, const FileInfo& info) {
  // A HAM page reports 24 bits of colour; its name says HAM.
  const char* colors = Name(info).find("HAM") != std::string::npos ? "ham"
                       : ColorsName(info.ColorOrder, info.BitsPerPixel);
  std::printf("file=%s format=%s page=%u pages=%d width=%u height=%u bits=%d colors=%s "
              "compression=\"%s\" image_bytes=%u\n",
              file.c_str(), info.FormatCode == FormatIlbmCat ? "multi" : "single", info.PageNumber,
              info.PageCount, info.Width, info.Height, info.BitsPerPixel, colors, Name(info).c_str(),
              info.ImageSize);
}

}  // namespace

int32_t DescribePage(const FilterModule& module, int32_t handle, uint32_t page, FileInfo* info) {
  LoadOptions options{};
  options.PageNumber = page;
  InfoRequest request{};
  request.FileHandle = handle;
  request.Info = info;
  request.Options = &options;
  return module.info(&request);
}

int RunInfo(const FilterModule& module, const Arguments& args) {
  std::string file;
  long long page = 1;
  bool all = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (args[i] == "--all") {
      all = true;
    } else if (args[i] == "--page" && i + 1 < args.size()) {
      if (!ParsePageNumber(args[++i], &page) || page < 0) return ReportUsage("bad page number '" + args[i] + "'", kUsage);
    } else if (file.empty() && args[i].rfind("--", 0) != 0) {
      file = args[i];
    } else {
      return ReportUsage("unexpected argument '" + args[i] + "'", kUsage);
    }
  }
  if (file.empty()) return ReportUsage("no file given", kUsage);

  int32_t handle = KernelOpen(file.c_str(), KernelAccessRead, KernelPermissionRead);
  if (handle < 0) return ReportFailure(file, ResultOpenReadFailed);
  FileInfo info{};
  int32_t result = DescribePage(module, handle, all ? 1 : static_cast<uint32_t>(page), &info);
  if (result == ResultSuccess) {
    PrintPage(file, info);
    for (int32_t p = 2; all && p <= info.PageCount && result == ResultSuccess; ++p) {
      FileInfo next{};
      result = DescribePage(module, handle, static_cast<uint32_t>(p), &next);
      if (result == ResultSuccess) PrintPage(file, next);
    }
  }
  KernelClose(handle);
  return result == ResultSuccess ? 0 : ReportFailure(file, result);
}
