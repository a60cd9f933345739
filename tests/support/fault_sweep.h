// Fault sweeps: run a call once cleanly to count the kernel calls it makes, then once more
// for every one of them with exactly that call failing (or cut short, or failing for good),
// and let the test judge each outcome. After every run the kernel must be clean.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_host.h"

namespace testhost {

struct FaultRun {
  int32_t kind;       // TkCallAllocate, TkCallRead, ...
  int64_t n;          // the n-th call of that kind failed
  bool shortened;     // the call moved too few bytes instead of failing
  int32_t limit;      // shortened: the bytes it moved (1, or 0: a read that meets an early end)
  bool sticky;        // that call and every later one of its kind failed
  int32_t result;     // what the call under test returned
};

enum SweepModes : int32_t {
  SweepFailing = 1,      // each call failing once
  SweepShortToOne = 2,   // each read and write moving 1 byte at most
  SweepShortToZero = 4,  // each read and write moving nothing: a read meets an early end
  SweepSticky = 8,       // each call failing, and every later one of its kind with it
  SweepAll = 15,
};

// `prepare` lays out the files afresh before every run (its kernel calls are not counted or
// faulted); `call` performs the operation and returns its result; `check` judges each faulty
// run. Returns the number of faulty runs made.
int64_t SweepFaults(const std::function<void()>& prepare, const std::function<int32_t()>& call, const std::function<void(const FaultRun&)>& check,
                    std::initializer_list<int32_t> kinds = {TkCallAllocate, TkCallRead, TkCallWrite, TkCallSeek},
                    int32_t modes = SweepFailing | SweepShortToOne);

// The same with two more choices: `arm` sets a standing fault after every reset, the clean
// run's included (its kind is then best left out of `kinds`), and `sample` picks which of
// the `count` calls of a kind are faulted (all when empty).
struct SweepPlan {
  std::vector<int32_t> kinds{TkCallAllocate, TkCallRead, TkCallWrite, TkCallSeek};
  int32_t modes = SweepFailing | SweepShortToOne;
  std::function<void()> arm;
  std::function<bool(int32_t kind, int64_t n, int64_t count)> sample;
};
int64_t SweepFaults(const std::function<void()>& prepare, const std::function<int32_t()>& call,
                    const std::function<void(const FaultRun&)>& check, const SweepPlan& plan);

std::string Describe(const FaultRun& run);

// The code a piece that checks every kernel call gives for a failing call of this kind.
int32_t FailureCode(int32_t kind);

}  // namespace testhost
