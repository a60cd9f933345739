// The stand-in toolkit kernel: files over the C runtime's low-level I/O, tracked memory,
// palettes, and the bookkeeping and fault injection that tests use.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#if defined(_WIN32)
#include <io.h>
#define TK_OPEN _open
#define TK_CLOSE _close
#define TK_READ _read
#define TK_WRITE _write
#define TK_LSEEK _lseek
#define TK_LSEEK64 _lseeki64
#define TK_BINARY _O_BINARY
#else
#include <unistd.h>
#define TK_OPEN open
#define TK_CLOSE close
#define TK_READ read
#define TK_WRITE write
#define TK_LSEEK lseek
#define TK_LSEEK64 lseek64
#define TK_BINARY 0
#endif

#include "host/kernel.h"
#include "host/results.h"
#include "tesskern_testing.h"

namespace {

struct AllocationRecord {
  void* block;  // what malloc gave: the allocation itself, or a few bytes before it
  int64_t bytes;
  int32_t line;
  std::string file;
};

struct Fault {
  int64_t failAt = 0;  // call number that fails; 0: none
  bool sticky = false;
  int64_t failUntil = 0;  // the calls after failAt up to this one fail too
  int64_t shortAt = 0;
  int32_t shortLimit = 0;
  int64_t signalAt = 0;
  int32_t signal = 0;
};

struct Books {
  std::mutex lock;
  std::unordered_map<void*, AllocationRecord> live;
  std::unordered_set<int32_t> handles;
  int32_t badReleases = 0;
  int64_t calls[TkCallKinds] = {};
  Fault faults[TkCallKinds];
  int64_t emptyAllocations = 0;  // asked for 0 bytes
  int32_t newMemoryByte = -1;    // what new allocations are filled with; -1: left as they come
  int32_t newMemoryOffset = 0;   // bytes past a 16-byte boundary new allocations start
  int64_t largestAllocation = 0;  // the most bytes one call asked for
};

Books& books() {
  static Books* instance = new Books;  // never destroyed: hosts may call in at exit
  return *instance;
}

// Runs action on the books under their lock: the testing calls read and set them so.
template <typename Action>
auto UnderLock(Action action) {
  Books& b = books();
  std::lock_guard<std::mutex> guard(b.lock);
  return action(b);
}

std::string NarrowTag(const char16_t* tag) {
  std::string out;
  if (!tag) return "?";
  for (; *tag; ++tag) out.push_back(*tag < 0x80 ? static_cast<char>(*tag) : '?');
  return out;
}

// Counts a call of this kind; tells whether it must fail and how many bytes it may move.
bool CountCall(int32_t kind, int32_t* limit) {
  Books& b = books();
  int32_t raised = 0;
  bool fails;
  {
    std::lock_guard<std::mutex> guard(b.lock);
    int64_t n = ++b.calls[kind];
    const Fault& f = b.faults[kind];
    if (limit && f.shortAt == n) *limit = f.shortLimit;
    if (f.signalAt != 0 && n == f.signalAt) raised = f.signal;
    fails = f.failAt != 0 && (n == f.failAt || (n > f.failAt && (f.sticky || n <= f.failUntil)));
  }
  if (raised) std::raise(raised);
  return fails;
}

void* TrackedAllocate(int64_t bytes, int32_t line, const char16_t* file) {
  if (CountCall(TkCallAllocate, nullptr)) return nullptr;
  {
    Books& b = books();
    std::lock_guard<std::mutex> guard(b.lock);
    if (bytes == 0) ++b.emptyAllocations;
    if (bytes > b.largestAllocation) b.largestAllocation = bytes;
  }
  if (bytes < 0 || bytes > INT32_MAX) return nullptr;
  Books& b = books();
  int32_t offset;
  {
    std::lock_guard<std::mutex> guard(b.lock);
    offset = b.newMemoryOffset;
  }
  // malloc aligns to 8 or 16 bytes; an offset of 4 leaves an allocation aligned to 4 only.
  void* block = std::malloc(static_cast<size_t>(bytes == 0 ? 1 : bytes) + static_cast<size_t>(offset));
  if (!block) return nullptr;
  void* p = static_cast<uint8_t*>(block) + offset;
  std::lock_guard<std::mutex> guard(b.lock);
  if (b.newMemoryByte >= 0) memset(p, b.newMemoryByte, static_cast<size_t>(bytes));
  b.live[p] = AllocationRecord{block, bytes, line, NarrowTag(file)};
  return p;
}

// The length of an open file in 64 bits, or -1.
int64_t FileLength(int32_t handle) {
#if defined(_WIN32)
  return _filelengthi64(handle);
#else
  struct stat64 st;
  return fstat64(handle, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
#endif
}

}  // namespace

TK_EXTERN_C TK_EXPORT int32_t TK_STDCALL KernelOpen(const void* name, int32_t access,
                                                    int32_t permission) {
  if (CountCall(TkCallOpen, nullptr) || !name) return -1;
  int flags;
  if (access == KernelAccessRead && permission == KernelPermissionRead) {
    flags = O_RDONLY;
  } else if (access == KernelAccessUpdate && permission == KernelPermissionWrite) {
    flags = O_RDWR;
  } else if (access == KernelAccessCreate && permission == KernelPermissionWrite) {
    flags = O_RDWR | O_CREAT | O_TRUNC;
  } else {
    return -1;
  }
  int fd = TK_OPEN(static_cast<const char*>(name), flags | TK_BINARY, 0666);
  if (fd < 0) return -1;
#if !defined(_WIN32)
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {  // only regular files have lengths
    TK_CLOSE(fd);
    return -1;
  }
#endif
  Books& b = books();
  std::lock_guard<std::mutex> guard(b.lock);
  b.handles.insert(fd);
  return fd;
}

TK_EXTERN_C TK_EXPORT void TK_STDCALL KernelClose(int32_t handle) {
  Books& b = books();
  {
    std::lock_guard<std::mutex> guard(b.lock);
    if (b.handles.erase(handle) == 0) return;
  }
  TK_CLOSE(handle);
}

TK_EXTERN_C TK_EXPORT int32_t TK_STDCALL KernelRead(int32_t handle, void* buffer, int32_t count) {
  int32_t limit = -1;
  if (CountCall(TkCallRead, &limit) || count < 0 || (!buffer && count > 0)) return -1;
  if (limit >= 0 && limit < count) count = limit;
  int32_t done = 0;
  while (done < count) {
    auto got = TK_READ(handle, static_cast<char*>(buffer) + done, static_cast<unsigned>(count - done));
    if (got < 0) return done > 0 ? done : -1;
    if (got == 0) break;
    done += static_cast<int32_t>(got);
  }
  return done;
}

TK_EXTERN_C TK_EXPORT int32_t TK_STDCALL KernelWrite(int32_t handle, const void* buffer,
                                                     int32_t count) {
  int32_t limit = -1;
  if (CountCall(TkCallWrite, &limit) || count < 0) return -1;
  if (count == 0) {  // a write of nothing cuts the file at the current position
    auto at = TK_LSEEK(handle, 0, SEEK_CUR);
    if (at < 0) return -1;
#if defined(_WIN32)
    return _chsize(handle, static_cast<long>(at)) == 0 ? 0 : -1;
#else
    return ftruncate(handle, at) == 0 ? 0 : -1;
#endif
  }
  if (!buffer) return -1;
  if (limit >= 0 && limit < count) count = limit;
  int32_t done = 0;
  while (done < count) {
    auto put = TK_WRITE(handle, static_cast<const char*>(buffer) + done, static_cast<unsigned>(count - done));
    if (put <= 0) return done > 0 ? done : -1;
    done += static_cast<int32_t>(put);
  }
  return done;
}

TK_EXTERN_C TK_EXPORT int32_t TK_STDCALL KernelSeek(int32_t handle, int32_t offset, int32_t origin) {
  if (CountCall(TkCallSeek, nullptr)) return -1;
  if (origin != KernelSeekStart && origin != KernelSeekCurrent && origin != KernelSeekEnd) return -1;
  // Positions are 32-bit signed. The target is worked out in 64 bits from the position or
  // the length first, and only a target inside that range is sought, so a refused seek
  // leaves the position where it was whatever the origin (a 32-bit lseek would also move
  // before reporting an overflow).
  int64_t base = 0;
  if (origin == KernelSeekCurrent) {
    base = TK_LSEEK64(handle, 0, SEEK_CUR);
  } else if (origin == KernelSeekEnd) {
    base = FileLength(handle);
  }
  if (base < 0) return -1;
  int64_t target = base + offset;
  if (target < 0 || target > INT32_MAX) return -1;
  if (TK_LSEEK64(handle, target, SEEK_SET) != target) return -1;
  return static_cast<int32_t>(target);
}

TK_EXTERN_C TK_EXPORT void* TK_STDCALL KernelAllocate(int32_t count, int32_t size, int32_t tagLine,
                                                      const char16_t* tagFile) {
  if (count < 0 || size < 0) {
    CountCall(TkCallAllocate, nullptr);
    return nullptr;
  }
  return TrackedAllocate(static_cast<int64_t>(count) * size, tagLine, tagFile);
}

TK_EXTERN_C TK_EXPORT void TK_STDCALL KernelRelease(void* pointer, int32_t, const char16_t*) {
  if (!pointer) return;
  Books& b = books();
  void* block;
  {
    std::lock_guard<std::mutex> guard(b.lock);
    auto entry = b.live.find(pointer);
    if (entry == b.live.end()) {
      ++b.badReleases;
      return;
    }
    block = entry->second.block;
    b.live.erase(entry);
  }
  std::free(block);
}

TK_EXTERN_C TK_EXPORT void TK_STDCALL KernelFill(void* destination, int32_t value, int32_t count) {
  if (destination && count > 0) memset(destination, value, static_cast<size_t>(count));
}

TK_EXTERN_C TK_EXPORT void TK_STDCALL KernelCopy(void* destination, const void* source, int32_t count) {
  if (destination && source && count > 0) memcpy(destination, source, static_cast<size_t>(count));
}

// A grey ramp from black to white, which is what other ILBM readers show for a page
// without a colour map.
TK_EXTERN_C TK_EXPORT void* TK_STDCALL KernelDefaultPalette(int32_t bits) {
  if (bits < 0 || bits > 8) {
    CountCall(TkCallAllocate, nullptr);
    return nullptr;
  }
  int32_t entries = 1 << bits;
  auto* palette = static_cast<uint8_t*>(TrackedAllocate(entries * 4, __LINE__, u"tesskern"));
  if (!palette) return nullptr;
  for (int32_t i = 0; i < entries; ++i) {
    uint8_t grey = entries == 1 ? 0 : static_cast<uint8_t>(i * 255 / (entries - 1));
    palette[4 * i + 0] = grey;
    palette[4 * i + 1] = grey;
    palette[4 * i + 2] = grey;
    palette[4 * i + 3] = 0;
  }
  return palette;
}

TK_EXTERN_C TK_EXPORT int32_t TK_STDCALL KernelAttachPalette(BitmapDescriptor* bitmap,
                                                             const void* palette, int32_t count) {
  if (CountCall(TkCallAttach, nullptr)) return TkAttachRefused;
  if (!bitmap || count < 0 || (!palette && count > 0)) return ResultBadFile;
  int32_t kept = count < AttachedPaletteCapacity ? count : AttachedPaletteCapacity;
  memset(bitmap->AttachedPalette, 0, sizeof bitmap->AttachedPalette);
  if (kept > 0) memcpy(bitmap->AttachedPalette, palette, static_cast<size_t>(kept) * 4);
  bitmap->AttachedPaletteCount = count;
  return ResultSuccess;
}

// ---- bookkeeping ----

TK_EXTERN_C TK_EXPORT void TkResetFaults(void) {
  Books& b = books();
  std::lock_guard<std::mutex> guard(b.lock);
  for (int k = 0; k < TkCallKinds; ++k) {
    b.calls[k] = 0;
    b.faults[k] = Fault{};
  }
  b.emptyAllocations = 0;
  b.largestAllocation = 0;
}

TK_EXTERN_C TK_EXPORT void TkFailCall(int32_t kind, int64_t n, int32_t sticky) {
  if (kind < 0 || kind >= TkCallKinds) return;
  Books& b = books();
  std::lock_guard<std::mutex> guard(b.lock);
  b.faults[kind].failAt = n > 0 ? b.calls[kind] + n : 0;
  b.faults[kind].sticky = sticky != 0;
  b.faults[kind].failUntil = 0;
}

TK_EXTERN_C TK_EXPORT void TkFailCalls(int32_t kind, int64_t n, int64_t count) {
  if (kind < 0 || kind >= TkCallKinds) return;
  Books& b = books();
  std::lock_guard<std::mutex> guard(b.lock);
  b.faults[kind].failAt = n > 0 && count > 0 ? b.calls[kind] + n : 0;
  b.faults[kind].sticky = false;
  b.faults[kind].failUntil = n > 0 && count > 0 ? b.calls[kind] + n + count - 1 : 0;
}

TK_EXTERN_C TK_EXPORT void TkShortCall(int32_t kind, int64_t n, int32_t limit) {
  if (kind != TkCallRead && kind != TkCallWrite) return;
  Books& b = books();
  std::lock_guard<std::mutex> guard(b.lock);
  b.faults[kind].shortAt = n > 0 ? b.calls[kind] + n : 0;
  b.faults[kind].shortLimit = limit < 0 ? 0 : limit;
}

TK_EXTERN_C TK_EXPORT void TkFillNewAllocations(int32_t value) {
  Books& b = books();
  std::lock_guard<std::mutex> guard(b.lock);
  b.newMemoryByte = value >= 0 && value <= 255 ? value : -1;
}

TK_EXTERN_C TK_EXPORT void TkMisalignNewAllocations(int32_t bytes) {
  Books& b = books();
  std::lock_guard<std::mutex> guard(b.lock);
  b.newMemoryOffset = bytes >= 0 && bytes < 16 ? bytes : 0;
}

TK_EXTERN_C TK_EXPORT int64_t TkEmptyAllocationCount(void) {
  return UnderLock([](Books& b) { return b.emptyAllocations; });
}

TK_EXTERN_C TK_EXPORT int64_t TkLargestAllocation(void) {
  return UnderLock([](Books& b) { return b.largestAllocation; });
}

TK_EXTERN_C TK_EXPORT void TkSignalAtCall(int32_t kind, int64_t n, int32_t signal) {
  if (kind < 0 || kind >= TkCallKinds) return;
  Books& b = books();
  std::lock_guard<std::mutex> guard(b.lock);
  b.faults[kind].signalAt = n > 0 ? b.calls[kind] + n : 0;
  b.faults[kind].signal = signal;
}

TK_EXTERN_C TK_EXPORT int64_t TkCallCount(int32_t kind) {
  if (kind < 0 || kind >= TkCallKinds) return 0;
  return UnderLock([&](Books& b) { return b.calls[kind]; });
}

TK_EXTERN_C TK_EXPORT int32_t TkLiveAllocationCount(void) {
  return UnderLock([](Books& b) { return static_cast<int32_t>(b.live.size()); });
}

TK_EXTERN_C TK_EXPORT int64_t TkLiveAllocationBytes(void) {
  Books& b = books();
  std::lock_guard<std::mutex> guard(b.lock);
  int64_t total = 0;
  for (const auto& entry : b.live) total += entry.second.bytes;
  return total;
}

TK_EXTERN_C TK_EXPORT int32_t TkBadReleaseCount(void) {
  return UnderLock([](Books& b) { return b.badReleases; });
}

TK_EXTERN_C TK_EXPORT int32_t TkOpenHandleCount(void) {
  return UnderLock([](Books& b) { return static_cast<int32_t>(b.handles.size()); });
}

TK_EXTERN_C TK_EXPORT int32_t TkDescribeLiveAllocations(char* buffer, int32_t size) {
  Books& b = books();
  std::lock_guard<std::mutex> guard(b.lock);
  std::string text;
  for (const auto& entry : b.live) {
    text += entry.second.file + ":" + std::to_string(entry.second.line) + " " +
            std::to_string(entry.second.bytes) + "\n";
  }
  if (buffer && size > 0) {
    size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : static_cast<size_t>(size - 1);
    memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  return static_cast<int32_t>(b.live.size());
}

#if defined(_WIN32)
TK_EXTERN_C int __stdcall DllMain(void*, unsigned long, void*) { return 1; }
#endif
