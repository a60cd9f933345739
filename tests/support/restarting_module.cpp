// A stand-in filter module for the command's tests: a module that starts a save over after
// a failed write. Its fltSave hands the save to the real module with the stand-in kernel set
// to fail the first write after the host's first row; once that attempt has failed it hands
// the same request over again, so the host is asked for row 0 a second time and must give
// its rows again from the top. fltInfo, fltLoad and fltDeletePage go to the real module as
// they are. Each save says on standard error that it started over; one whose first attempt
// did not fail on the write, or left kernel memory or a file open behind, fails with
// ResultNotSupported and says why. When the command unloads this module (or ends), a line
// says what it left allocated or open in the kernel, if anything.
#include <atomic>
#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "host/filter.h"
#include "host/results.h"
#include "platform/tesskern/tesskern_testing.h"

namespace {

struct RealModule {
  bool loaded = false;
  FltInfoFunction info = nullptr;
  FltLoadFunction load = nullptr;
  FltSaveFunction save = nullptr;
  FltDeletePageFunction deletePage = nullptr;
};

void* Symbol(void* library, const char* name) {
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
  return dlsym(library, name);
#endif
}

// The real module, loaded on the first call and kept to the end of the process.
const RealModule& Real() {
  static RealModule real;
  if (real.loaded) return real;
#if defined(_WIN32)
  void* library = LoadLibraryA(ILBM_REAL_MODULE_PATH);
#else
  void* library = dlopen(ILBM_REAL_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
#endif
  if (library) {
    real.info = reinterpret_cast<FltInfoFunction>(Symbol(library, "fltInfo"));
    real.load = reinterpret_cast<FltLoadFunction>(Symbol(library, "fltLoad"));
    real.save = reinterpret_cast<FltSaveFunction>(Symbol(library, "fltSave"));
    real.deletePage = reinterpret_cast<FltDeletePageFunction>(Symbol(library, "fltDeletePage"));
  }
  real.loaded = real.info && real.load && real.save && real.deletePage;
  if (!real.loaded) std::fprintf(stderr, "restarting module: cannot load %s\n", ILBM_REAL_MODULE_PATH);
  return real;
}

// Loads run on the command's decoding threads beside a save; while one runs, or when one
// started or ended during a save's first attempt, the kernel's counts are not the save's.
std::atomic<int32_t> gLoadsStarted{0};
std::atomic<int32_t> gLoadsEnded{0};

// The host's row callback during a first attempt, and how far that attempt got.
SaveRowCallback gHostRow = nullptr;
bool gWriteFailureSet = false;
int32_t gRowsGiven = 0;

int32_t TK_STDCALL FirstAttemptRow(BitmapDescriptor* bitmap, BitmapDescriptor* prepared, uint8_t* rowBuffer,
                                   int32_t rowIndex, int32_t rowCount, uint32_t flags, HostValue userData,
                                   HostValue callbackValue, PaletteRecord* palette) {
  int32_t result = gHostRow(bitmap, prepared, rowBuffer, rowIndex, rowCount, flags, userData, callbackValue, palette);
  if (result != ResultSuccess) return result;
  ++gRowsGiven;
  if (!gWriteFailureSet) {
    // The next write is one of rows: the body's first flush, or the last one of a short page.
    TkFailCall(TkCallWrite, 1, 0);
    gWriteFailureSet = true;
  }
  return ResultSuccess;
}

// What the kernel holds, to be compared before and after a first attempt.
struct KernelHeld {
  int32_t allocations;
  int32_t files;
  int32_t loadsStarted;
  int32_t loadsEnded;
};

KernelHeld Held() {
  return KernelHeld{TkLiveAllocationCount(), TkOpenHandleCount(), gLoadsStarted.load(), gLoadsEnded.load()};
}

bool Quiet(const KernelHeld& held) { return held.loadsStarted == held.loadsEnded; }

// Says what the command left in the kernel once it is done with this module.
struct LeftAtTheEnd {
  ~LeftAtTheEnd() {
    const int32_t allocations = TkLiveAllocationCount(), files = TkOpenHandleCount();
    if (allocations != 0 || files != 0)
      std::fprintf(stderr, "restarting module: %d allocations and %d files left in the kernel at the end\n",
                   static_cast<int>(allocations), static_cast<int>(files));
  }
} gLeftAtTheEnd;

}  // namespace

TK_EXTERN_C int32_t TK_STDCALL fltInfo(InfoRequest* request) {
  return Real().loaded ? Real().info(request) : ResultNotSupported;
}

TK_EXTERN_C int32_t TK_STDCALL fltLoad(LoadRequest* request) {
  if (!Real().loaded) return ResultNotSupported;
  ++gLoadsStarted;
  const int32_t result = Real().load(request);
  ++gLoadsEnded;
  return result;
}

TK_EXTERN_C int32_t TK_STDCALL fltDeletePage(DeletePageRequest* request) {
  return Real().loaded ? Real().deletePage(request) : ResultNotSupported;
}

TK_EXTERN_C int32_t TK_STDCALL fltSave(SaveRequest* request) {
  if (!Real().loaded) return ResultNotSupported;
  if (!request || !request->Row) return Real().save(request);
  SaveRequest first = *request;
  first.Row = FirstAttemptRow;
  gHostRow = request->Row;
  gWriteFailureSet = false;
  gRowsGiven = 0;
  const KernelHeld before = Held();
  const int32_t failed = Real().save(&first);
  TkFailCall(TkCallWrite, 0, 0);
  const KernelHeld after = Held();
  if (failed != ResultWriteFailed || !gWriteFailureSet) {
    std::fprintf(stderr, "restarting module: the first attempt gave %d after %d rows, not the write failure\n",
                 static_cast<int>(failed), static_cast<int>(gRowsGiven));
    return ResultNotSupported;
  }
  if (Quiet(before) && Quiet(after) && before.loadsStarted == after.loadsStarted &&
      (after.allocations != before.allocations || after.files != before.files)) {
    std::fprintf(stderr, "restarting module: the failed attempt left %d allocations and %d files behind\n",
                 static_cast<int>(after.allocations - before.allocations),
                 static_cast<int>(after.files - before.files));
    return ResultNotSupported;
  }
  std::fprintf(stderr, "restarting module: the save failed on a write after %d rows; saving again from row 0\n",
               static_cast<int>(gRowsGiven));
  return Real().save(request);
}
