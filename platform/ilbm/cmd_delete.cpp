// ilbm delete: removes one page of a multi-page file through fltDeletePage.
#include <cstdio>
#include <string>

#include "commands.h"
#include "host/results.h"
#include "safe_output.h"

namespace {

const char* kUsage =
    "usage: ilbm delete FILE --page N [--in-place]\n"
    "  Deletes page N of the multi-page ILBM file FILE; a negative N deletes the last page.\n"
    "  The only page of a file cannot be deleted, and single-page files are refused.\n"
    "  FILE is edited as a copy beside it (.FILE.ilbm-XXXXXX), which replaces it only once\n"
    "  complete: FILE keeps its old pages or loses just the one.\n"
    "  --in-place   change FILE where it is, without a copy: quicker on a very large file, but\n"
    "               a kill, crash or full disk during the edit can leave it with no readable\n"
    "               page\n";

}  // namespace

int RunDelete(const FilterModule& module, const Arguments& args) {
  std::string file;
  long long page = 0;
  bool pageGiven = false, inPlace = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (args[i] == "--page" && i + 1 < args.size()) {
      if (!ParsePageNumber(args[++i], &page) || page == 0 || page > 0x7FFFFFFF)
        return ReportUsage("bad page number '" + args[i] + "'", kUsage);
      pageGiven = true;
    } else if (args[i] == "--in-place") {
      inPlace = true;
    } else if (file.empty() && args[i].rfind("--", 0) != 0) {
      file = args[i];
    } else {
      return ReportUsage("unexpected argument '" + args[i] + "'", kUsage);
    }
  }
  if (file.empty()) return ReportUsage("no file given", kUsage);
  if (!pageGiven) return ReportUsage("no page given (--page N)", kUsage);

  OutputRequest outputRequest;
  outputRequest.use = OutputUse::Edit;
  outputRequest.inPlace = inPlace;
  OutputPlan plan;
  std::string error;
  if (!PrepareOutput(file, outputRequest, &plan, &error)) return ReportOutputError(file, error);

  const std::string target = WritePath(plan);
  DeletePageRequest request{};
  request.FileName = target.c_str();
  request.PageNumber = static_cast<int32_t>(page);
  int32_t result = module.deletePage(&request);
  if (result != ResultSuccess) {
    AbandonOutput(&plan);
    return ReportFailure(file, result);
  }
  if (!CommitOutput(&plan, &error)) return ReportOutputError(file, error);
  return 0;
}
