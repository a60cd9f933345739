// ilbm delete: removes one page of a multi-page file through fltDeletePage.
#include <CLI/CLI.hpp>

#include "commands.h"
#include "edit_lock.h"
#include "host/results.h"
#include "messages.h"
#include "pages.h"
#include "refusals.h"
#include "safe_output.h"

namespace {

// Registers the delete command and carries it out as one locked edit. AddDeleteCommand binds the
// options to DeleteArgs; RunDelete then takes the lock, resolves the page, prepares an output,
// deletes the page on that output's path and commits it. The order matters: the page is looked up
// under the lock, and the lock is given up only after the commit. Each step that fails ends the
// run with its own exit status.
const char* const kDetails =
    "Deletes page N of the multi-page ILBM file FILE; a negative N counts from the end\n"
    "(-1: the last page). The only page of a file cannot be deleted, and single-page files\n"
    "are refused. FILE is edited as a copy beside it (.FILE.ilbm-XXXXXX), which replaces it\n"
    "only once complete: FILE keeps its old pages or loses just the one. The edit holds a\n"
    "lock on FILE: another edit of the same file waits for it (--no-wait: fails at once).\n"
    "FILE must be a regular file.\n";

}  // namespace

CLI::App* AddDeleteCommand(CLI::App* app, DeleteArgs* args) {
  CLI::App* command = app->add_subcommand("delete", "Delete a page of a multi-page file");
  command->footer(kDetails);
  command->add_option("FILE", args->file, "Multi-page ILBM file")->required();
  AddPageOption(command, "--page", &args->page, "Page N (negative: from the end)")->required();
  AddEditOptions(command, "FILE", "FILE", &args->inPlace, &args->noWait);
  return command;
}

int RunDelete(const FilterModule& module, const DeleteArgs& args) {
  if (args.file == "-") return UsageError("delete", "a page of standard input cannot be deleted: name the file");
  // From here until the new FILE is in place, no other edit reads or replaces it.
  EditLock lock;
  EditLockRequest lockRequest;
  lockRequest.wait = !args.noWait;
  // Locking comes before FindPage, so the page number and count cannot go stale through another
  // edit that takes the lock.
  int status = LockForEdit(args.file, lockRequest, &lock);
  if (status != ExitSuccess) return status;
  FileInfo info{};
  // A negative page becomes a real number here: -1 in a five-page file gives info.PageNumber 5,
  // which the request and the closing message use instead of args.page.
  status = FindPage(module, args.file, args.file, args.page, &info);
  if (status != ExitSuccess) return status;

  OutputRequest outputRequest;
  outputRequest.use = OutputUse::Edit;
  outputRequest.inPlace = args.inPlace;
  OutputPlan plan;
  std::string error;
  if (!PrepareOutput(args.file, outputRequest, &plan, &error)) return ReportOutputError(args.file, error);

  // The request keeps only a pointer into this string, so it must stay alive until deletePage
  // returns.
  const std::string target = WritePath(plan);
  DeletePageRequest request{};
  request.FileName = target.c_str();
  request.PageNumber = static_cast<int32_t>(info.PageNumber);
  int32_t result = module.deletePage(&request);
  if (result != ResultSuccess) {
    // A failed deletion drops the prepared output before reporting, so CommitOutput is never
    // reached with it.
    AbandonOutput(&plan);
    return ReportFileFailure(args.file, args.file, result, true);
  }
  if (!CommitOutput(&plan, &error)) return ReportOutputError(args.file, error);
  UnlockEdit(&lock);
  // PageCount was read before the deletion, hence the minus one: five pages leave 4.
  Tell(args.file, "page " + std::to_string(info.PageNumber) + " deleted, " + std::to_string(info.PageCount - 1) +
                      " left");
  return ExitSuccess;
}
