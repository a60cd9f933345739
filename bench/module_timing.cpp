// Times the filter module as a host drives it, loaded at run time (ilbmfilter.so, or
// ilbmfilter.dll under wine), beside a memcpy of the same bytes in the same process: fltLoad
// of each page of the benchmark pages (bench/make-pages.sh), and fltSave of its pixels again
// as a packed page, each save beside the host's row copies and the writes of its file alone
// (the part of it the module cannot take away); then a page inserted at the front of a
// multi-page file of about 50 MB and its first page deleted, beside copying that file with
// 64 KiB reads and writes. A plain timing loop, so that it runs in every build; the best of
// REPS runs each, since other work on a shared machine only ever adds time.
//   bench_module PAGES_FOLDER [REPS]
// With module files named after REPS (builds of the module made with the CMake option
// ILBM_KERNELS, say), the loads and saves of the pages are timed with each of them in turn,
// run after run, so that the work of the machine falls on all of them alike, and each is
// reported with its time beside the first's (no edits then):
//   bench_module PAGES_FOLDER REPS MODULE...
// With --walk, fltLoad of the last page of each multi-page file named (every call walks all
// of its members, so the time over the page count is the cost of a member walked):
//   bench_module --walk REPS CAT_FILE...
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <chrono>
#include <string>
#include <vector>

#include "host/filter.h"
#include "platform/ilbm/module_loader.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Wall time; or, with BENCH_THREAD_TIME=1 in the Linux builds, the CPU time of the timing
// thread, in user and kernel mode alike (a save's writes included), which the machine's
// other work moves far less than the wall time when it leaves the thread waiting for a core.
// (Under wine and Windows the thread's CPU time comes in ticks too coarse for these runs.)
struct Clock {
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<Clock, duration>;
  static time_point now() {
#if defined(__linux__)
    static const bool threadTime = getenv("BENCH_THREAD_TIME") && strcmp(getenv("BENCH_THREAD_TIME"), "1") == 0;
    if (threadTime) {
      timespec t;
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
      return time_point(duration(static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec));
    }
#endif
    return time_point(std::chrono::duration_cast<duration>(std::chrono::steady_clock::now().time_since_epoch()));
  }
};

struct Page {
  std::vector<Bytes> rows;  // as the load delivered them
  BitmapDescriptor bitmap{};
  uint32_t width = 0, height = 0;
  int32_t bits = 0;
};

int32_t TK_STDCALL TouchRow(HostValue, BitmapDescriptor*, uint8_t* row, int32_t, int32_t, int32_t, HostValue value) {
  *reinterpret_cast<volatile uint8_t*>(value) = row[0];
  return 1;
}

int32_t TK_STDCALL KeepRow(HostValue user, BitmapDescriptor*, uint8_t* row, int32_t, int32_t index, int32_t, HostValue) {
  Page* page = reinterpret_cast<Page*>(user);
  Bytes& kept = page->rows[static_cast<size_t>(index)];
  memcpy(kept.data(), row, kept.size());
  return 1;
}

// A load of a page of height rows of rowBytes each, every row kept; false where it fails.
bool LoadKeepingRows(const FilterModule& module, const std::string& path, size_t rowBytes, uint32_t height,
                     Page* page) {
  LoadOptions options{};
  LoadRequest request{};
  request.FileName = path.c_str();
  request.Bitmap = &page->bitmap;
  request.Options = &options;
  request.Callback = KeepRow;
  request.UserData = reinterpret_cast<HostValue>(page);
  page->rows.assign(height, Bytes(rowBytes));
  return module.load(&request) == 1;
}

// Whether two loads gave the same pixels: the first usedBytes of every row (the rest of a
// row is padding), and for pages of palette indices the same palette.
bool SamePixels(const Page& a, const Page& b, size_t usedBytes, int32_t bits) {
  if (a.rows.size() != b.rows.size()) return false;
  for (size_t r = 0; r < a.rows.size(); ++r) {
    if (memcmp(a.rows[r].data(), b.rows[r].data(), usedBytes) != 0) return false;
  }
  if (bits > 8) return true;
  for (int i = 0; i < (1 << bits); ++i) {
    if (memcmp(a.bitmap.AttachedPalette + 4 * i, b.bitmap.AttachedPalette + 4 * i, 3) != 0) return false;
  }
  return true;
}

// The save callbacks hand over the rows of the page being saved.
struct SaveHost {
  const Page* page;
  BitmapDescriptor prepared{};
  PaletteRecord palette{};
  Bytes rowBuffer;
  size_t rowBytes = 0;  // of each row handed over: the page's own, or fewer for a part of it
};

int32_t TK_STDCALL BeginSave(BitmapDescriptor*, BitmapDescriptor** prepared, int32_t, uint32_t*, uint8_t** row,
                             int32_t, HostValue user, HostValue, PaletteRecord** palette) {
  SaveHost* host = reinterpret_cast<SaveHost*>(user);
  *prepared = &host->prepared;
  *row = host->rowBuffer.data();
  *palette = &host->palette;
  return 1;
}

int32_t TK_STDCALL SaveRow(BitmapDescriptor*, BitmapDescriptor*, uint8_t* row, int32_t index, int32_t, uint32_t,
                           HostValue user, HostValue, PaletteRecord*) {
  const SaveHost* host = reinterpret_cast<SaveHost*>(user);
  const Bytes& source = host->page->rows[static_cast<size_t>(index)];
  memcpy(row, source.data(), host->rowBytes ? host->rowBytes : source.size());
  return 1;
}

int32_t TK_STDCALL EndSave(BitmapDescriptor*, BitmapDescriptor**, uint32_t*, uint8_t**, PaletteRecord**) { return 1; }

// The part of a save no module can take away: the host's copy of every row into the row
// buffer, made by the same row callback, and a file of the saved page's length written to a
// new file in pieces of 512 KiB, the module's write size. The module's own work in a save
// (split, pack, headers) is what the save takes beyond this.
bool CopiesAndWrites(SaveHost* host, int32_t rows, long fileBytes, const std::string& path) {
  static Bytes piece(512 * 1024, 0);
  FILE* out = fopen(path.c_str(), "wb");
  if (!out) return false;
  setvbuf(out, nullptr, _IONBF, 0);
  const size_t perRow = static_cast<size_t>(fileBytes) / static_cast<size_t>(rows);
  size_t used = 0, left = static_cast<size_t>(fileBytes);
  bool ok = perRow <= piece.size();
  for (int32_t row = 0; row < rows && ok; ++row) {
    SaveRow(0, nullptr, host->rowBuffer.data(), row, 1, 0, reinterpret_cast<HostValue>(host), 0, nullptr);
    if (used + perRow > piece.size()) {
      ok = fwrite(piece.data(), 1, used, out) == used;
      left -= used;
      used = 0;
    }
    used += perRow;
  }
  while (ok && left > 0) {  // the rest, the bytes of no row included
    size_t count = left < piece.size() ? left : piece.size();
    ok = fwrite(piece.data(), 1, count, out) == count;
    left -= count;
  }
  if (fclose(out) != 0) ok = false;
  return ok;
}

template <typename Work>
double BestSeconds(int reps, Work work) {
  double best = 1e30;
  for (int i = 0; i < reps; ++i) {
    Clock::time_point start = Clock::now();
    if (!work()) return -1;
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    if (s < best) best = s;
  }
  return best;
}

// The best of reps runs of work(m) for each of count modules, taken in turn run after run,
// each after an untimed prepare(); -1 for a module whose work failed.
template <typename Work, typename Prepare>
std::vector<double> BestSecondsEach(int reps, size_t count, Work work, Prepare prepare) {
  std::vector<double> best(count, 1e30);
  for (int i = 0; i < reps; ++i) {
    for (size_t m = 0; m < count; ++m) {
      if (best[m] < 0) continue;
      prepare();
      Clock::time_point start = Clock::now();
      bool done = work(m);
      double s = std::chrono::duration<double>(Clock::now() - start).count();
      best[m] = !done ? -1 : s < best[m] ? s : best[m];
    }
  }
  return best;
}

double MemcpySeconds(size_t bytes, int reps) {
  Bytes from(bytes, 0x5A), to(bytes, 0);
  return BestSeconds(reps, [&] {
    memcpy(to.data(), from.data(), bytes);
    return to[bytes / 2] == 0x5A;
  });
}

bool FileExists(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f) fclose(f);
  return f != nullptr;
}

void Report(const char* page, const char* operation, double seconds, size_t bytes, double copySeconds) {
  if (seconds < 0) {
    printf("%-16s %-10s failed\n", page, operation);
    return;
  }
  printf("%-16s %-10s %9.2f ms %9.0f MB/s   memcpy %7.2f ms   ratio %6.2f\n", page, operation, seconds * 1e3,
         static_cast<double>(bytes) / seconds / 1e6, copySeconds * 1e3, seconds / copySeconds);
  fflush(stdout);
}

// One line per module when several are timed: its time, its ratio to a memcpy and its time
// over the first module's.
void ReportEach(const char* page, const char* operation, const std::vector<double>& seconds,
                const std::vector<std::string>& names, double copySeconds) {
  for (size_t m = 0; m < seconds.size(); ++m) {
    if (seconds[m] < 0 || seconds[0] < 0) {
      printf("%-16s %-10s %-28s failed\n", page, operation, names[m].c_str());
      continue;
    }
    printf("%-16s %-10s %-28s %9.2f ms   memcpy ratio %6.2f   beside the first %5.2f\n", page, operation,
           names[m].c_str(), seconds[m] * 1e3, seconds[m] / copySeconds, seconds[m] / seconds[0]);
  }
  fflush(stdout);
}


// Copies a file with plain reads and writes of 64 KiB into a new file: what an edit that
// moves a whole file's bytes is measured against.
bool CopyFilePlainly(const std::string& from, const std::string& to) {
  remove(to.c_str());
  FILE* in = fopen(from.c_str(), "rb");
  FILE* out = fopen(to.c_str(), "wb");
  bool ok = in && out;
  if (ok) {
    setvbuf(in, nullptr, _IONBF, 0);
    setvbuf(out, nullptr, _IONBF, 0);
    static uint8_t piece[64 * 1024];
    size_t got;
    while (ok && (got = fread(piece, 1, sizeof piece, in)) > 0) ok = fwrite(piece, 1, got, out) == got;
    ok = ok && !ferror(in);
  }
  if (in) fclose(in);
  if (out && fclose(out) != 0) ok = false;
  return ok;
}

long FileSize(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return -1;
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  fclose(f);
  return size;
}

void ReportEdit(const char* operation, double seconds, long bytes, double copySeconds) {
  if (seconds < 0) {
    printf("%-16s %-10s failed\n", "cat-50MB", operation);
    return;
  }
  printf("%-16s %-10s %9.2f ms %9.0f MB/s   64 KiB copy %7.2f ms   ratio %6.2f\n", "cat-50MB", operation,
         seconds * 1e3, static_cast<double>(bytes) / seconds / 1e6, copySeconds * 1e3, seconds / copySeconds);
  fflush(stdout);
}

// A multi-page file of about 50 MB (pages of 2048 x 512 at 8 planes, unpacked, cut from
// the page given), then a page inserted at its front and its first page deleted, each
// beside copying the file once with plain 64 KiB reads and writes. The file is put back
// between runs, untimed.
void TimeCatEdits(const FilterModule& module, const std::string& folder, const Page& page, int reps) {
  const uint32_t width = 2048, height = 512;
  SaveHost host{&page, {}, {}, Bytes(width), width};
  for (int i = 0; i < 256; ++i) {
    for (int c = 0; c < 3; ++c) host.palette.Entries[4 * i + c] = page.bitmap.AttachedPalette[4 * i + c];
  }
  BitmapDescriptor bitmap{};
  bitmap.Width = width;
  bitmap.Height = height;
  bitmap.BitsPerPixel = 8;
  bitmap.RowOrder = 1;
  host.prepared = bitmap;
  SaveOptions options{};
  SaveRequest save{};
  save.Bitmap = &bitmap;
  save.BitsPerPixel = 8;
  save.FormatCode = FormatIlbmCatRaw;
  save.UserData = reinterpret_cast<HostValue>(&host);
  save.Options = &options;
  save.Begin = BeginSave;
  save.Row = SaveRow;
  save.End = EndSave;

  const std::string original = folder + "/timing-cat.iff", edited = folder + "/timing-cat-edit.iff",
                    copied = folder + "/timing-cat-copy.iff";
  remove(original.c_str());
  save.FileName = original.c_str();
  for (int i = 0; i < 50; ++i) {
    if (module.save(&save) != 1) {
      printf("%-16s building the file failed\n", "cat-50MB");
      return;
    }
  }
  long bytes = FileSize(original);
  double copy = BestSeconds(reps, [&] { return CopyFilePlainly(original, copied); });

  // The new page: a smaller one, 1024 x 100.
  bitmap.Width = 1024;
  bitmap.Height = 100;
  host.prepared = bitmap;
  host.rowBytes = 1024;
  options.Flags = SaveOptionInsert;
  options.PageNumber = 1;
  save.FileName = edited.c_str();
  // Each edit is of a fresh copy of the file.
  auto putBack = [&] { CopyFilePlainly(original, edited); };
  double insert = BestSecondsEach(reps, 1, [&](size_t) { return module.save(&save) == 1; }, putBack)[0];
  ReportEdit("insert 1", insert, bytes, copy);

  DeletePageRequest request{edited.c_str(), 1};
  double erase = BestSecondsEach(reps, 1, [&](size_t) { return module.deletePage(&request) == 1; }, putBack)[0];
  ReportEdit("delete 1", erase, bytes, copy);
  remove(original.c_str());
  remove(edited.c_str());
  remove(copied.c_str());
}

int32_t TK_STDCALL SkipRow(HostValue, BitmapDescriptor*, uint8_t*, int32_t, int32_t, int32_t, HostValue) { return 1; }

// fltLoad of the last page of each CAT, best of reps, and that time over its page count.
int TimeMemberWalks(const FilterModule& module, int reps, int count, char** files) {
  printf("%-28s %8s %12s %14s\n", "file", "pages", "fltLoad", "per member");
  for (int f = 0; f < count; ++f) {
    BitmapDescriptor bitmap{};
    LoadOptions options{};
    options.PageNumber = 0xFFFFFFFFu;  // beyond the last: the last
    LoadRequest request{};
    request.FileName = files[f];
    request.Bitmap = &bitmap;
    request.Callback = SkipRow;
    request.Options = &options;
    // The first load learns the page's shape and the page count (from a host's fltInfo the
    // count would come; here the page number the load reports back is not kept, so count
    // the members from the file's own name, "...-N.iff").
    const char* dash = strrchr(files[f], '-');
    const long pages = dash ? atol(dash + 1) : 0;
    if (pages <= 0) {
      fprintf(stderr, "%s: the name must end in -PAGES.iff\n", files[f]);
      return 1;
    }
    double best = 1e30;
    for (int r = 0; r < reps; ++r) {
      Clock::time_point t0 = Clock::now();
      int32_t result = module.load(&request);
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (result != 1) {
        fprintf(stderr, "%s: fltLoad gave %d\n", files[f], result);
        return 1;
      }
      if (ms < best) best = ms;
    }
    printf("%-28s %8ld %9.3f ms %11.3f us\n", strrchr(files[f], '/') ? strrchr(files[f], '/') + 1 : files[f], pages,
           best, best * 1000.0 / static_cast<double>(pages));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3 && strcmp(argv[1], "--walk") == 0) {
    FilterModule module;
    std::string error;
    if (!LoadFilterModule(DefaultModulePath(), &module, &error)) {
      fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    return TimeMemberWalks(module, atoi(argv[2]), argc - 3, argv + 3);
  }
  if (argc < 2) {
    fprintf(stderr, "usage: %s PAGES_FOLDER [REPS]\n", argv[0]);
    return 2;
  }
  std::string folder = argv[1];
  int reps = argc > 2 ? atoi(argv[2]) : 5;
  std::vector<std::string> paths;
  for (int i = 3; i < argc; ++i) paths.push_back(argv[i]);
  bool compare = !paths.empty();
  if (!compare) paths.push_back(DefaultModulePath());
  std::vector<FilterModule> modules(paths.size());
  for (size_t m = 0; m < paths.size(); ++m) {
    std::string error;
    if (!LoadFilterModule(paths[m], &modules[m], &error)) {
      fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  }
  const FilterModule& module = modules[0];
  printf("%-16s %-10s %12s %14s   %s\n", "page", "operation", "best", "output rate", "beside one memcpy of the output");
  bool catTimed = false;
  bool allRight = true;  // every page loaded, and every check of the outputs passed
  for (const char* size : {"512", "2048", "4096", "8192"}) {
    for (const char* kind : {"p8", "p24", "ham8", "photo", "dither", "p5", "ham6"}) {
      std::string name = std::string(size) + "-" + kind;
      std::string path = folder + "/" + name + ".iff";
      if (!FileExists(path)) continue;
      LoadOptions options{};
      Page page;
      LoadRequest request{};
      request.FileName = path.c_str();
      request.Bitmap = &page.bitmap;
      request.Options = &options;
      // First a load that keeps every row (square pages, the size in the name), for the
      // pixels to save.
      uint32_t width = static_cast<uint32_t>(atoi(size));
      int32_t bits = strcmp(kind, "p8") == 0 || strcmp(kind, "dither") == 0 ? 8 : strcmp(kind, "p5") == 0 ? 5 : 24;
      size_t rowBytes = ((static_cast<size_t>(width) * bits + 31) / 8) & ~size_t{3};
      const size_t usedBytes = (static_cast<size_t>(width) * bits + 7) / 8;
      if (!LoadKeepingRows(module, path, rowBytes, width, &page)) {
        printf("%-16s load failed\n", name.c_str());
        allRight = false;
        continue;
      }
      // Every module timed gives the first one's pixels before its loads count.
      bool sameLoads = true;
      for (size_t m = 1; m < modules.size() && sameLoads; ++m) {
        Page other;
        sameLoads = LoadKeepingRows(modules[m], path, rowBytes, width, &other) && SamePixels(page, other, usedBytes, bits);
        if (!sameLoads) {
          printf("%-16s %-10s %-28s failed: other pixels than %s\n", name.c_str(), "fltLoad", paths[m].c_str(),
                 paths[0].c_str());
        }
      }
      if (!sameLoads) {
        allRight = false;
        continue;
      }
      size_t outputBytes = rowBytes * width;
      double copy = MemcpySeconds(outputBytes, reps);

      volatile uint8_t sink = 0;
      request.Callback = TouchRow;
      request.CallbackValue = reinterpret_cast<HostValue>(&sink);
      if (!getenv("BENCH_SAVES_ONLY")) {
        std::vector<double> load =
            BestSecondsEach(reps, modules.size(), [&](size_t m) { return modules[m].load(&request) == 1; }, [] {});
        if (compare) {
          ReportEach(name.c_str(), "fltLoad", load, paths, copy);
        } else {
          Report(name.c_str(), "fltLoad", load[0], outputBytes, copy);
        }
      }

      // HAM pixels save as 24 bits like p24. BENCH_LOADS_ONLY=1 times the loads alone,
      // BENCH_SAVES_ONLY=1 the saves.
      if (strcmp(kind, "p8") == 0 && width >= 2048 && !catTimed && !compare && !getenv("BENCH_LOADS_ONLY") &&
          !getenv("BENCH_SAVES_ONLY")) {
        TimeCatEdits(module, folder, page, reps);
        catTimed = true;
      }
      // The 5-plane and HAM6 pages time the merge and HAM rows of depths that are not a
      // whole number of bytes; they are not saved.
      if (strncmp(kind, "ham", 3) == 0 || strcmp(kind, "p5") == 0 || getenv("BENCH_LOADS_ONLY")) continue;
      SaveHost host{&page, {}, {}, Bytes(rowBytes)};
      for (int i = 0; i < 256; ++i) {
        for (int c = 0; c < 3; ++c) host.palette.Entries[4 * i + c] = page.bitmap.AttachedPalette[4 * i + c];
      }
      BitmapDescriptor bitmap{};
      bitmap.Width = width;
      bitmap.Height = width;
      bitmap.BitsPerPixel = bits;
      bitmap.RowOrder = 1;
      host.prepared = bitmap;
      std::string out = folder + "/timing-save-" + name + ".iff";
      SaveRequest save{};
      save.FileName = out.c_str();
      save.Bitmap = &bitmap;
      save.BitsPerPixel = bits;
      save.FormatCode = FormatIlbm;
      save.UserData = reinterpret_cast<HostValue>(&host);
      save.Begin = BeginSave;
      save.Row = SaveRow;
      save.End = EndSave;
      // Before its saves count, the page each module saves loads back (through the first
      // module) to the pixels it was saved from.
      bool savedRight = true;
      for (size_t m = 0; m < modules.size() && savedRight; ++m) {
        remove(out.c_str());
        Page back;
        savedRight = modules[m].save(&save) == 1 && LoadKeepingRows(module, out, rowBytes, width, &back) &&
                     SamePixels(page, back, usedBytes, bits);
        if (!savedRight) {
          printf("%-16s %-10s %-28s failed: the page saved loads back to other pixels\n", name.c_str(), "fltSave",
                 paths[m].c_str());
        }
      }
      remove(out.c_str());
      if (!savedRight) {
        allRight = false;
        continue;
      }
      // A fresh file each time: cutting an old one short costs more than writing it.
      std::vector<double> best = BestSecondsEach(
          reps, modules.size(), [&](size_t m) { return modules[m].save(&save) == 1; }, [&] { remove(out.c_str()); });
      long savedBytes = FileSize(out);
      remove(out.c_str());
      if (compare) {
        ReportEach(name.c_str(), "fltSave", best, paths, copy);
      } else {
        Report(name.c_str(), "fltSave", best[0], outputBytes, copy);
      }
      if (savedBytes > 0) {
        std::vector<double> floor = BestSecondsEach(
            reps, 1, [&](size_t) { return CopiesAndWrites(&host, static_cast<int32_t>(width), savedBytes, out); },
            [&] { remove(out.c_str()); });
        remove(out.c_str());
        Report(name.c_str(), "rows+write", floor[0], outputBytes, copy);
      }
    }
  }
  for (FilterModule& each : modules) UnloadFilterModule(&each);
  return allRight ? 0 : 1;
}
