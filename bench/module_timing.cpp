// Times the filter module as a host drives it, loaded at run time (ilbmfilter.so, or
// ilbmfilter.dll under wine), beside a memcpy of the same bytes in the same process: fltLoad
// of each page of the benchmark pages (bench/make-pages.sh), and fltSave of its pixels again
// as a packed page. A plain timing loop, so that it runs in every build; the best of REPS
// runs each, since other work on a shared machine only ever adds time.
//   bench_module PAGES_FOLDER [REPS]
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "host/filter.h"
#include "platform/ilbm/module_loader.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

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

// The save callbacks hand over the rows of the page being saved.
struct SaveHost {
  const Page* page;
  BitmapDescriptor prepared{};
  PaletteRecord palette{};
  Bytes rowBuffer;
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
  memcpy(row, source.data(), source.size());
  return 1;
}

int32_t TK_STDCALL EndSave(BitmapDescriptor*, BitmapDescriptor**, uint32_t*, uint8_t**, PaletteRecord**) { return 1; }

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s PAGES_FOLDER [REPS]\n", argv[0]);
    return 2;
  }
  std::string folder = argv[1];
  int reps = argc > 2 ? atoi(argv[2]) : 5;
  FilterModule module;
  std::string error;
  if (!LoadFilterModule(DefaultModulePath(), &module, &error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  printf("%-16s %-10s %12s %14s   %s\n", "page", "operation", "best", "output rate", "beside one memcpy of the output");
  for (const char* size : {"512", "2048", "4096", "8192"}) {
    for (const char* kind : {"p8", "p24", "ham8"}) {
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
      int32_t bits = strcmp(kind, "p8") == 0 ? 8 : 24;
      size_t rowBytes = ((static_cast<size_t>(width) * bits + 31) / 8) & ~size_t{3};
      page.rows.assign(width, Bytes(rowBytes));
      request.Callback = KeepRow;
      request.UserData = reinterpret_cast<HostValue>(&page);
      if (module.load(&request) != 1) {
        printf("%-16s load failed\n", name.c_str());
        continue;
      }
      size_t outputBytes = rowBytes * width;
      double copy = MemcpySeconds(outputBytes, reps);

      volatile uint8_t sink = 0;
      request.Callback = TouchRow;
      request.CallbackValue = reinterpret_cast<HostValue>(&sink);
      if (!getenv("BENCH_SAVES_ONLY")) {
        double load = BestSeconds(reps, [&] { return module.load(&request) == 1; });
        Report(name.c_str(), "fltLoad", load, outputBytes, copy);
      }

      // HAM pixels save as 24 bits like p24. BENCH_LOADS_ONLY=1 times the loads alone,
      // BENCH_SAVES_ONLY=1 the saves.
      if (strcmp(kind, "ham8") == 0 || getenv("BENCH_LOADS_ONLY")) continue;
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
      // A fresh file each time: cutting an old one short costs more than writing it.
      double best = 1e30;
      for (int i = 0; i < reps && best > 0; ++i) {
        remove(out.c_str());
        Clock::time_point start = Clock::now();
        int32_t result = module.save(&save);
        double s = std::chrono::duration<double>(Clock::now() - start).count();
        best = result == 1 ? (s < best ? s : best) : -1;
      }
      remove(out.c_str());
      Report(name.c_str(), "fltSave", best, outputBytes, copy);
    }
  }
  UnloadFilterModule(&module);
  return 0;
}
