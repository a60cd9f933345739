/*
 * Replays one operation under kernel faults, with the Tk fault settings and call counters as
 * shared state. The counts of a clean run set how many faulty runs follow, so `call` must make the
 * same kernel calls each time `prepare` has run.
 */
#include "tests/support/fault_sweep.h"

namespace testhost {

namespace {

const char* KindName(int32_t kind) {
  switch (kind) {
    case TkCallAllocate: return "allocation";
    case TkCallRead: return "read";
    case TkCallWrite: return "write";
    case TkCallSeek: return "seek";
    case TkCallOpen: return "open";
    case TkCallAttach: return "palette attach";
    default: return "call";
  }
}

}  // namespace

std::string Describe(const FaultRun& run) {
  std::string how = run.shortened ? "short (" + std::to_string(run.limit) + ") " : run.sticky ? "failing for good " : "failing ";
  return how + KindName(run.kind) + " #" + std::to_string(run.n) + " gave " + std::to_string(run.result);
}

int32_t FailureCode(int32_t kind) {
  switch (kind) {
    case TkCallAllocate: return ResultNoWorkMemory;
    case TkCallRead: return ResultReadFailed;
    case TkCallWrite: return ResultWriteFailed;
    // Open and attach failures also get this code.
    default: return ResultSeekFailed;
  }
}

int64_t SweepFaults(const std::function<void()>& prepare, const std::function<int32_t()>& call, const std::function<void(const FaultRun&)>& check,
                    std::initializer_list<int32_t> kinds, int32_t modes) {
  SweepPlan plan;
  plan.kinds.assign(kinds.begin(), kinds.end());
  plan.modes = modes;
  return SweepFaults(prepare, call, check, plan);
}

int64_t SweepFaults(const std::function<void()>& prepare, const std::function<int32_t()>& call,
                    const std::function<void(const FaultRun&)>& check, const SweepPlan& plan) {
  // Runs after `prepare`, so the counts cover `call` alone. `arm` comes last because the reset
  // would clear its fault.
  auto reset = [&] {
    TkResetFaults();
    if (plan.arm) plan.arm();
  };
  prepare();
  reset();
  call();
  int64_t counts[TkCallKinds];
  // Copied now, since later resets start the counters again.
  for (int32_t k = 0; k < TkCallKinds; ++k) counts[k] = TkCallCount(k);
  EXPECT_KERNEL_CLEAN();
  struct Pass {
    int32_t mode;
    bool shortened;
    int32_t limit;
    bool sticky;
  } const passes[] = {{SweepFailing, false, -1, false}, {SweepShortToOne, true, 1, false}, {SweepShortToZero, true, 0, false},
                      {SweepSticky, false, -1, true}};
  int64_t runs = 0;
  for (int32_t kind : plan.kinds) {
    for (const Pass& pass : passes) {
      if (!(plan.modes & pass.mode)) continue;
      // Only reads and writes move bytes that can be cut short.
      if (pass.shortened && kind != TkCallRead && kind != TkCallWrite) continue;
      // Calls are numbered from 1. With 3 reads and 2 writes, and only those kinds, the default
      // modes make 10 runs.
      for (int64_t n = 1; n <= counts[kind]; ++n) {
        if (plan.sample && !plan.sample(kind, n, counts[kind])) continue;
        prepare();
        reset();
        if (pass.shortened) {
          TkShortCall(kind, n, pass.limit);
        } else {
          TkFailCall(kind, n, pass.sticky ? 1 : 0);
        }
        FaultRun run{kind, n, pass.shortened, pass.limit, pass.sticky, call()};
        // Faults are lifted before `check`, which may read files itself and would otherwise meet a
        // sticky or armed fault.
        TkResetFaults();
        SCOPED_TRACE(Describe(run));
        EXPECT_KERNEL_CLEAN();
        check(run);
        ++runs;
      }
    }
  }
  return runs;
}

}  // namespace testhost
