// Random sequences of saves (every format code, append, insert, replace, keep-last) and
// deletions on one multi-page file, against a model of the pages it should hold. The file
// starts missing or as a CAT another program could have written (odd members with their
// pad bytes, other FORMs, a last odd member without its pad). Kernel faults are injected
// into steps. After every step: the CAT size is the file length − 8, the length is even,
// the page count is the model's, and every page loads to the pixels and palette saved into
// it; a refused or failed step leaves the file byte for byte, unless it failed while old
// bytes were being moved, which ends the sequence.
#include <string.h>

#include <vector>

#include "Common/iff_format.h"
#include "fuzz_host.h"
#include "host/filter.h"
#include "host/kernel.h"
#include "host/results.h"
#include "tests/support/host_load.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct PageModel {
  uint32_t width, height;
  int32_t bits;
  std::vector<Bytes> rows;  // host rows, fill bits 0
  Bytes palette;            // 2^bits entries of blue, green, red, 0 (none at 24 bits)
};

// The fuzzer's bytes, taken one at a time; zeros once they run out.
struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t Next() { return at < size ? data[at++] : 0; }
  bool Done() const { return at >= size; }
};

[[noreturn]] void Fail(const char* what, long a = 0, long b = 0) {
  fprintf(stderr, "fuzz_pages: %s (%ld, %ld)\n", what, a, b);
  abort();
}

PageModel MakePage(Input* in) {
  static const int32_t depths[] = {1, 2, 3, 4, 5, 6, 7, 8, 24};
  PageModel page;
  page.bits = depths[in->Next() % 9];
  page.width = 1 + in->Next() % 48;
  page.height = in->Next() % 6;
  uint32_t seed = in->Next() * 2654435761u + 1;
  size_t rowBytes = ((page.width * static_cast<uint32_t>(page.bits) + 31) / 8) & ~3u;
  for (uint32_t y = 0; y < page.height; ++y) {
    Bytes row(rowBytes, 0);
    for (uint32_t x = 0; x < page.width; ++x) {
      seed = seed * 1103515245u + 12345u;
      uint32_t value = (seed >> 8) % 3 == 0 ? 0 : seed >> 7;  // some runs, some noise
      for (int32_t b = page.bits - 1; b >= 0; --b) {
        uint64_t bit = uint64_t{x} * static_cast<uint32_t>(page.bits) + (page.bits - 1 - b);
        if ((value >> b) & 1) row[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
      }
    }
    page.rows.push_back(row);
  }
  if (page.bits <= 8) {
    for (int32_t i = 0; i < (1 << page.bits); ++i) {
      seed = seed * 1103515245u + 12345u;
      page.palette.insert(page.palette.end(), {static_cast<uint8_t>(seed >> 8), static_cast<uint8_t>(seed >> 16),
                                               static_cast<uint8_t>(seed >> 24), 0});
    }
  }
  return page;
}

struct SaveHost {
  const PageModel* page;
  BitmapDescriptor prepared;
  PaletteRecord palette;
  Bytes rowBuffer;
  int endCalls = 0;
};

int32_t TK_STDCALL Begin(BitmapDescriptor*, BitmapDescriptor** prepared, int32_t, uint32_t*, uint8_t** rowBuffer,
                         int32_t, HostValue userData, HostValue, PaletteRecord** palette) {
  auto* host = reinterpret_cast<SaveHost*>(userData);
  *prepared = &host->prepared;
  *rowBuffer = host->rowBuffer.data();
  *palette = &host->palette;
  return ResultSuccess;
}

int32_t TK_STDCALL Row(BitmapDescriptor*, BitmapDescriptor*, uint8_t* rowBuffer, int32_t index, int32_t, uint32_t,
                       HostValue userData, HostValue, PaletteRecord*) {
  auto* host = reinterpret_cast<SaveHost*>(userData);
  const Bytes& row = host->page->rows[static_cast<size_t>(index)];
  memcpy(rowBuffer, row.data(), row.size());
  return ResultSuccess;
}

// The end callback gets no host value; the save in progress is the only one.
SaveHost* currentSave = nullptr;
bool faultsOn = false;
bool faultSticky = false;  // every later call of the kind fails too: not even undoing can work

int32_t TK_STDCALL End(BitmapDescriptor*, BitmapDescriptor**, uint32_t*, uint8_t**, PaletteRecord**) {
  ++currentSave->endCalls;
  return 0;
}

int32_t Save(const std::string& path, const PageModel& page, int32_t format, uint32_t flags, uint32_t options,
             int32_t number) {
  SaveHost host{};
  host.page = &page;
  host.prepared.Width = page.width;
  host.prepared.Height = page.height;
  host.prepared.BitsPerPixel = page.bits;
  host.prepared.RowOrder = 1;
  host.rowBuffer.assign(((page.width * static_cast<uint32_t>(page.bits) + 31) / 8) & ~3u, 0);
  if (!page.palette.empty()) memcpy(host.palette.Entries, page.palette.data(), page.palette.size());
  BitmapDescriptor bitmap = host.prepared;
  SaveOptions saveOptions{};
  saveOptions.Flags = options;
  saveOptions.PageNumber = number;
  SaveRequest request{};
  request.FileName = path.c_str();
  request.Bitmap = &bitmap;
  request.BitsPerPixel = page.bits;
  request.FormatCode = format;
  request.Flags = flags;
  request.UserData = reinterpret_cast<HostValue>(&host);
  request.Options = &saveOptions;
  request.Begin = Begin;
  request.End = End;
  request.Row = Row;
  currentSave = &host;
  int32_t result = fltSave(&request);
  currentSave = nullptr;
  // Without its first allocations a save calls no callback at all.
  if (host.endCalls != 1 && !(host.endCalls == 0 && faultsOn)) Fail("end callback not called once", host.endCalls);
  return result;
}

int32_t DeletePage(const std::string& path, int32_t number) {
  DeletePageRequest request{};
  request.FileName = path.c_str();
  request.PageNumber = number;
  return fltDeletePage(&request);
}

Bytes FileBytes(const std::string& path) {
  Bytes bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return bytes;
  uint8_t buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  fclose(f);
  return bytes;
}

// Where a page taken from a file of `count` pages (the new one last) ends up, by the rules
// of placement: returns the 0-based index for the new page.
size_t PlaceIndex(size_t count, uint32_t options, int32_t number, bool keepLast, size_t* replaced) {
  *replaced = SIZE_MAX;
  size_t last = count - 1;
  if (keepLast || (options & 0xC00) == 0) return last;
  uint32_t n = static_cast<uint32_t>(number);
  if (options & 0x400) {
    if (count == 1) return 0;
    uint32_t target = count > n ? n : static_cast<uint32_t>(count - 1);
    if (target == 0) target = 1;
    *replaced = target - 1;
    return target - 1;
  }
  if (n == 0) n = 1;
  return n < count ? n - 1 : last;
}

void Check(const std::string& path, bool exists, bool isCat, const std::vector<PageModel>& pages) {
  Bytes file = FileBytes(path);
  if (!exists) {
    if (!file.empty()) Fail("file should not exist");
    return;
  }
  if (isCat) {
    if (file.size() < 12 || memcmp(file.data(), "CAT ", 4) != 0) Fail("not a CAT", static_cast<long>(file.size()));
    uint32_t size = BigEndian32(file.data() + 4);
    if (size != file.size() - 8) Fail("CAT size is not the length - 8", size, static_cast<long>(file.size()));
    if (file.size() % 2) Fail("odd file length", static_cast<long>(file.size()));
  }
  for (size_t i = 0; i < pages.size(); ++i) {
    testhost::LoadSettings settings;
    settings.page = static_cast<uint32_t>(i + 1);
    testhost::LoadedPage loaded = testhost::LoadPage(path, settings);
    RequireKernelClean("a check load");
    const PageModel& want = pages[i];
    if (loaded.result != ResultSuccess) Fail("page does not load", static_cast<long>(i + 1), loaded.result);
    if (loaded.width != want.width || loaded.height != want.height || loaded.bitsPerPixel != want.bits) {
      Fail("page shape differs", static_cast<long>(i + 1));
    }
    if (loaded.rows != want.rows) Fail("page pixels differ", static_cast<long>(i + 1));
    if (want.bits <= 8) {
      if (loaded.bitmap.AttachedPaletteCount != (1 << want.bits)) Fail("palette size differs", static_cast<long>(i + 1));
      if (memcmp(loaded.bitmap.AttachedPalette, want.palette.data(), want.palette.size()) != 0) {
        Fail("palette differs", static_cast<long>(i + 1));
      }
    }
  }
  if (!pages.empty()) {
    FileInfo info{};
    int32_t handle = KernelOpen(path.c_str(), KernelAccessRead, KernelPermissionRead);
    LoadOptions options{};
    options.PageNumber = 1;
    InfoRequest request{};
    request.FileHandle = handle;
    request.Info = &info;
    request.Options = &options;
    int32_t described = fltInfo(&request);
    KernelClose(handle);
    if (described != ResultSuccess || info.PageCount != static_cast<int32_t>(pages.size())) {
      Fail("page count differs", info.PageCount, static_cast<long>(pages.size()));
    }
  }
}

void WriteBytes(const std::string& path, const Bytes& bytes) { WriteScratch(path, bytes.data(), bytes.size()); }

// Rebuilds the module's CAT of the model pages as another writer might: odd plain chunks
// with their pad bytes and FORMs of other types between the pages, and perhaps a last odd
// chunk whose pad byte is missing. The pages stay what the model says.
void MakeForeign(const std::string& path, Input* in) {
  Bytes file = FileBytes(path);
  Bytes out(file.begin(), file.begin() + 12);
  static const uint8_t anno[] = {'A', 'N', 'N', 'O', 0, 0, 0, 5, 'h', 'e', 'l', 'l', 'o'};
  static const uint8_t other[] = {'F', 'O', 'R', 'M', 0, 0, 0, 14, 'A', 'C', 'B', 'M',
                                  'A', 'B', 'I', 'T', 0, 0, 0, 2, 0x80, 0};
  auto extra = [&](uint8_t pick) {
    if (pick % 3 == 1) {
      out.insert(out.end(), anno, anno + sizeof anno);
      out.push_back(pick & 0x80 ? 7 : 0);  // a pad byte of any value
    } else if (pick % 3 == 2) {
      out.insert(out.end(), other, other + sizeof other);
    }
  };
  size_t at = 12;
  while (at + 8 <= file.size()) {
    extra(in->Next());
    size_t end = at + 8 + BigEndian32(file.data() + at + 4);
    if (end > file.size()) break;
    out.insert(out.end(), file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(end));
    at = end;
  }
  extra(in->Next());
  if (in->Next() & 1) out.insert(out.end(), anno, anno + sizeof anno);  // no pad behind it
  PutBigEndian32(out.data() + 4, static_cast<uint32_t>(out.size() - 8));
  WriteBytes(path, out);
}

// A kernel fault for the next step, or none.
void InjectFault(Input* in) {
  uint8_t pick = in->Next();
  faultsOn = pick % 4 == 0;
  faultSticky = false;
  if (!faultsOn) return;
  static const int32_t kinds[] = {TkCallAllocate, TkCallRead, TkCallWrite, TkCallSeek, TkCallOpen};
  int32_t kind = kinds[(pick >> 2) % 5];
  int64_t n = 1 + in->Next() % 40;
  uint8_t how = in->Next() % 4;
  if ((kind == TkCallRead || kind == TkCallWrite) && how >= 2) {
    TkShortCall(kind, n, how - 2);
  } else {
    faultSticky = how == 1;
    TkFailCall(kind, n, faultSticky ? 1 : 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = FuzzScratchPath("pages");
  remove(path.c_str());
  Input in{data, size};
  std::vector<PageModel> pages;
  bool exists = false, isCat = false;
  bool shapeKnown = true;  // false while the file is still as another writer left it
  TkResetFaults();
  faultsOn = false;
  uint8_t start = in.Next();
  if (start % 3 == 1) {
    // A foreign CAT of one to three pages.
    int count = 1 + in.Next() % 3;
    for (int i = 0; i < count; ++i) {
      pages.push_back(MakePage(&in));
      if (Save(path, pages.back(), FormatIlbmCat, 0, 0, i == 0 ? 1 : 99) != ResultSuccess) Fail("foreign start");
    }
    MakeForeign(path, &in);
    exists = isCat = true;
    shapeKnown = false;
  }
  for (int step = 0; step < 12 && !in.Done(); ++step) {
    InjectFault(&in);
    uint8_t op = in.Next();
    if (op % 4 == 3) {
      int32_t number = static_cast<int8_t>(in.Next()) % 8;
      Bytes before = FileBytes(path);
      int32_t result = DeletePage(path, number);
      TkResetFaults();
      RequireKernelClean("fltDeletePage");
      int32_t count = static_cast<int32_t>(pages.size());
      int32_t expected;
      if (!exists) {
        expected = ResultOpenWriteFailed;
      } else if (!isCat) {
        expected = ResultBadFile;
      } else if (number < 0 && count == 0) {
        expected = 0;
      } else if (number > count || number == 0) {
        expected = ResultPageOutOfRange;
      } else if (count == 1) {
        expected = ResultOnlyPage;
      } else {
        expected = ResultSuccess;
      }
      if (faultsOn && result != expected) {
        if (result >= 0) Fail("a fault gave no failure code", result, expected);
        if (FileBytes(path) != before) {
          // Only a deletion that was moving old bytes may stop half done.
          if (expected != ResultSuccess) Fail("a refused delete changed the file under a fault");
          if (!faultSticky && FileBytes(path).size() > before.size()) Fail("a failed delete grew the file");
          return 0;
        }
        continue;
      }
      if (result != expected) Fail("delete result", result, expected);
      if (result != ResultSuccess && FileBytes(path) != before) Fail("a refused delete changed the file");
      if (result == ResultSuccess) {
        pages.erase(pages.begin() + (number < 0 ? count - 1 : number - 1));
        shapeKnown = true;
      }
    } else {
      static const int32_t formats[] = {FormatIlbm, FormatIlbmCat, FormatIlbmRaw, FormatIlbmCatRaw};
      int32_t format = formats[in.Next() % 4];
      uint8_t how = in.Next();
      uint32_t options = (how & 1 ? SaveOptionReplace : 0) | (how & 2 ? SaveOptionInsert : 0);
      bool keepLast = (how & 4) != 0;
      int32_t number = static_cast<int8_t>(in.Next()) % 10;
      PageModel page = MakePage(&in);
      Bytes before = FileBytes(path);
      int32_t result = Save(path, page, format, keepLast ? SaveFlagKeepLast : 0, options, number);
      TkResetFaults();
      RequireKernelClean("fltSave");
      bool multi = format == FormatIlbmCat || format == FormatIlbmCatRaw;
      bool extend = multi && exists && ((options & 0xC00) != 0 || number != 1);
      if (extend && !isCat) {
        if (result != ResultBadFile && !(faultsOn && result < 0)) Fail("save into a single FORM", result);
        if (FileBytes(path) != before) Fail("a refused save changed the file");
        continue;
      }
      if (faultsOn && result != ResultSuccess) {
        if (result >= 0) Fail("a fault gave no failure code", result);
        if (!exists) {
          // A new file: whatever the save left, the sequence starts again from nothing.
          remove(path.c_str());
          pages.clear();
          isCat = false;
          continue;
        }
        if (FileBytes(path) != before) {
          // Appending moves no old byte: unless the undoing fails too, it is always undone.
          bool moves = !extend || (!keepLast && (options & 0xC00) != 0);
          if (!moves && !faultSticky) Fail("a failed append changed the file");
          return 0;
        }
        continue;
      }
      if (result != ResultSuccess) Fail("save result", result);
      shapeKnown = true;
      if (!multi) {
        pages = {page};
        isCat = false;
      } else if (!extend) {
        pages = {page};
        isCat = true;
      } else {
        pages.push_back(page);
        size_t replaced;
        size_t at = PlaceIndex(pages.size(), options, number, keepLast, &replaced);
        pages.pop_back();
        if (replaced != SIZE_MAX) {
          pages[replaced] = page;
        } else {
          pages.insert(pages.begin() + static_cast<long>(at), page);
        }
      }
      exists = true;
    }
    Check(path, exists, isCat && shapeKnown, pages);
  }
  remove(path.c_str());
  return 0;
}
