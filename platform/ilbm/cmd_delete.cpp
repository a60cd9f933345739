// ilbm delete: removes one page of a multi-page file through fltDeletePage.
#include <CLI/CLI.hpp>

#include "commands.h"
#include "host/results.h"
#include "messages.h"
#include "pages.h"
#include "refusals.h"

namespace {

const char* const kDetails =
    "Deletes page N of the multi-page ILBM file FILE, in place; a negative N counts from\n"
    "the end (-1: the last page). The only page of a file cannot be deleted, and\n"
    "single-page files are refused.\n";

}  // namespace

CLI::App* AddDeleteCommand(CLI::App* app, DeleteArgs* args) {
  CLI::App* command = app->add_subcommand("delete", "Delete a page of a multi-page file");
  command->footer(kDetails);
  command->add_option("FILE", args->file, "Multi-page ILBM file")->required();
  AddPageOption(command, "--page", &args->page, "Page N (negative: from the end)")->required();
  return command;
}

int RunDelete(const FilterModule& module, const DeleteArgs& args) {
  if (args.file == "-") return UsageError("delete", "a page of standard input cannot be deleted: name the file");
  FileInfo info{};
  int status = FindPage(module, args.file, args.file, args.page, &info);
  if (status != ExitSuccess) return status;
  DeletePageRequest request{};
  request.FileName = args.file.c_str();
  request.PageNumber = static_cast<int32_t>(info.PageNumber);
  int32_t result = module.deletePage(&request);
  if (result != ResultSuccess) return ReportFileFailure(args.file, args.file, result, true);
  Tell(args.file, "page " + std::to_string(info.PageNumber) + " deleted, " + std::to_string(info.PageCount - 1) +
                      " left");
  return ExitSuccess;
}
