/*
 * Sorts the state of a file after a faulted edit by comparing raw bytes with the old file and page
 * looks with the expected lists. JudgeEdit also weighs the returned code; PagesKept goes by the
 * file alone.
 */
#include "tests/support/edit_oracle.h"

#include "tests/support/cat_files.h"

namespace testhost {

EditOutcome JudgeEdit(const std::string& path, int32_t result, const EditExpectation& expected) {
  Bytes file = ReadFile(path);
  if (result == ResultSuccess) {
    PageLooks looks = LookAtPages(path);
    // A file that is no CAT, such as a single page, skips the CAT shape check.
    bool cat = file.size() >= 4 && std::string(file.begin(), file.begin() + 4) == "CAT ";
    bool right = (!cat || catfiles::CatShapeProblem(file).empty()) && looks.readable &&
                 looks.pages == expected.newPages;
    return right ? EditOutcome::NewPages : EditOutcome::WrongSuccess;
  }
  return file == expected.oldFile ? EditOutcome::OldFile : EditOutcome::HalfDone;
}

PagesAfter PagesKept(const std::string& path, const EditExpectation& expected) {
  // Unchanged bytes count as the old pages without the file having to be readable.
  if (ReadFile(path) == expected.oldFile) return PagesAfter::OldPages;
  PageLooks looks = LookAtPages(path);
  if (!looks.readable) return PagesAfter::Lost;
  if (looks.pages == expected.newPages) return PagesAfter::NewPages;
  return looks.pages == expected.oldPages ? PagesAfter::OldPages : PagesAfter::Lost;
}

std::string HalfDoneList::Text() const {
  std::string out;
  for (const std::string& run : runs) out += (out.empty() ? "" : "; ") + run;
  return out;
}

}  // namespace testhost
