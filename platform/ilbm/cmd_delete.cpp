// ilbm delete: removes one page of a multi-page file through fltDeletePage.
#include <cstdio>

#include "commands.h"
#include "host/results.h"

namespace {

const char* kUsage =
    "usage: ilbm delete FILE --page N\n"
    "  Deletes page N of the multi-page ILBM file FILE, in place; a negative N deletes the\n"
    "  last page. The only page of a file cannot be deleted, and single-page files are\n"
    "  refused.\n";

}  // namespace

int RunDelete(const FilterModule& module, const Arguments& args) {
  std::string file;
  long long page = 0;
  bool pageGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (args[i] == "--page" && i + 1 < args.size()) {
      if (!ParsePageNumber(args[++i], &page) || page == 0 || page > 0x7FFFFFFF)
        return ReportUsage("bad page number '" + args[i] + "'", kUsage);
      pageGiven = true;
    } else if (file.empty() && args[i].rfind("--", 0) != 0) {
      file = args[i];
    } else {
      return ReportUsage("unexpected argument '" + args[i] + "'", kUsage);
    }
  }
  if (file.empty()) return ReportUsage("no file given", kUsage);
  if (!pageGiven) return ReportUsage("no page given (--page N)", kUsage);

  DeletePageRequest request{};
  request.FileName = file.c_str();
  request.PageNumber = static_cast<int32_t>(page);
  int32_t result = module.deletePage(&request);
  return result == ResultSuccess ? 0 : ReportFailure(file, result);
}
