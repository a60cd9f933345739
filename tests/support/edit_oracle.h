// Judging a multi-page file after an edit that ran under an injected kernel fault: a success
// must leave exactly the new page list, a failure the old file byte for byte, or else it is a
// half-done move, which the sweeps name.
#pragma once

#include <string>
#include <vector>

#include "tests/support/fault_sweep.h"
#include "tests/support/page_looks.h"

namespace testhost {

enum class EditOutcome { NewPages, OldFile, HalfDone, WrongSuccess };

struct EditExpectation {
  Bytes oldFile;
  std::vector<Bytes> newPages;  // the pixels of every page after a successful edit
  std::vector<Bytes> oldPages;  // the pixels of every page before it (for PagesKept)
};

EditOutcome JudgeEdit(const std::string& path, int32_t result, const EditExpectation& expected);

// What a host finds in the file after an edit, whatever the edit returned: the old page
// list, the new one, or neither, which loses a page (an unreadable file included).
enum class PagesAfter { OldPages, NewPages, Lost };
PagesAfter PagesKept(const std::string& path, const EditExpectation& expected);

// Collects the half-done runs of a sweep, for the test to bound and to print.
struct HalfDoneList {
  std::vector<std::string> runs;
  void Add(const FaultRun& run) { runs.push_back(Describe(run)); }
  std::string Text() const;
};

}  // namespace testhost
