// Output checks, temporary files, the final rename and the signal handlers that clean up.
#include "safe_output.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>

#include <csignal>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <thread>

#include "file_copy.h"
#include "test_signal.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace {

bool Fail(std::string* error, const std::string& why) {
  *error = why;
  return false;
}

std::string Reason(int code) { return strerror(code); }

// ---- the temporary files the signal handlers remove ----

// Fixed storage: a handler may only touch what needs no allocation. One slot for the output
// being written and one for each finished output of a group waiting to be put in place.
const int kTemporarySlots = kGroupFiles + 2;
char gTemporaries[kTemporarySlots][4096];
volatile sig_atomic_t gSlotUsed[kTemporarySlots] = {};

void ForgetTemporary(int slot) {
  if (slot >= 0 && slot < kTemporarySlots) gSlotUsed[slot] = 0;
}

#if defined(_WIN32)

// Windows removes no file that is open, and the module may hold the temporary one: the
// process is ending, so every file it has open is closed first.
void RemoveTemporaryNow() {
  bool any = false;
  for (int i = 0; i < kTemporarySlots; ++i) any = any || gSlotUsed[i];
  if (!any) return;
  for (int fd = 3; fd < 256; ++fd)
    if (_get_osfhandle(fd) != -1) _close(fd);
  for (int i = 0; i < kTemporarySlots; ++i)
    if (gSlotUsed[i]) DeleteFileA(gTemporaries[i]);
}

void RemoveOnSignal(int signal) {
  RemoveTemporaryNow();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

BOOL WINAPI RemoveOnConsoleEvent(DWORD) {
  RemoveTemporaryNow();
  return FALSE;  // the default handler ends the process
}

void WatchSignals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::signal(SIGINT, RemoveOnSignal);
  std::signal(SIGTERM, RemoveOnSignal);
  SetConsoleCtrlHandler(RemoveOnConsoleEvent, TRUE);
}

#else

void RemoveOnSignal(int signal) {
  for (int i = 0; i < kTemporarySlots; ++i)
    if (gSlotUsed[i]) unlink(gTemporaries[i]);
  // Ends the process the way the signal would have, so the caller sees the signal.
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigaction(signal, &plain, nullptr);
  raise(signal);
}

void WatchSignals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action {};
  action.sa_handler = RemoveOnSignal;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&action.sa_mask, s);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(s, &action, nullptr);
  // A file size limit then fails the write (EFBIG) instead of killing the command mid-file.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, nullptr);
}

#endif

// The slot now holding `path`, or -1 (with the reason) when none can.
int RememberTemporary(const std::string& path, std::string* error) {
  if (path.size() >= sizeof gTemporaries[0]) return Fail(error, "the path is too long"), -1;
  for (int i = 0; i < kTemporarySlots; ++i) {
    if (gSlotUsed[i]) continue;
    memcpy(gTemporaries[i], path.c_str(), path.size() + 1);
    gSlotUsed[i] = 1;
    return i;
  }
  return Fail(error, "too many temporary files at once"), -1;
}

// ---- paths ----

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

std::string LeafOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

#if defined(_WIN32)
// A few letters and digits, different in every call and process.
std::string RandomSuffix(unsigned attempt) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  uint64_t seed = (uint64_t(GetCurrentProcessId()) << 32) ^ GetTickCount() ^ (uint64_t(attempt) * 0x9E3779B97F4A7C15ull);
  seed ^= reinterpret_cast<uintptr_t>(&seed);
  std::string out;
  for (int i = 0; i < 6; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    out += letters[(seed >> 33) % (sizeof letters - 1)];
  }
  return out;
}
#endif

std::string TemporaryFolder() {
#if defined(_WIN32)
  char buffer[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof buffer, buffer);
  if (n == 0 || n > MAX_PATH) return ".";
  std::string folder(buffer, n);
  while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  return folder;
#else
  const char* folder = std::getenv("TMPDIR");
  return folder && *folder ? folder : "/tmp";
#endif
}

#if defined(_WIN32)
#define ILBM_OPEN _open
#define ILBM_CLOSE _close
#define ILBM_READ _read
#define ILBM_WRITE _write
const int kOpenRead = _O_RDONLY | _O_BINARY;
#else
#define ILBM_OPEN open
#define ILBM_CLOSE close
#define ILBM_READ read
#define ILBM_WRITE write
const int kOpenRead = O_RDONLY;
#endif

// Makes `.LEAF.ilbm-XXXXXX` in `folder`, open for writing; -1 and errno on failure.
int MakeTemporary(const std::string& folder, const std::string& leaf, std::string* path) {
#if defined(_WIN32)
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    *path = folder + "\\." + leaf + ".ilbm-" + RandomSuffix(attempt);
    int fd = _open(path->c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
#else
  std::string pattern = folder + "/." + leaf + ".ilbm-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  *path = name.data();
  return fd;
#endif
}

// ---- what the output is ----

struct FileFacts {
  bool exists = false;
  bool regular = false;
  bool directory = false;
  bool readOnly = false;   // no write permission for anyone
  bool writable = true;    // this user may write it
  int writeError = 0;      // why not
  uint64_t size = 0;
  uint64_t links = 1;
  uint64_t device = 0, inode = 0;  // identity, to compare with the inputs
  std::string kind;        // what a non-regular file is
#if !defined(_WIN32)
  struct stat status {};
#endif
};

#if defined(_WIN32)

bool Inspect(const std::string& path, FileFacts* facts, std::string* error) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return true;
    if (code == ERROR_PATH_NOT_FOUND) return Fail(error, "cannot open the file for writing: No such file or directory (no such folder)");
    // Device names (NUL, CON, pipes) may have no attributes; the handle below tells.
  }
  facts->exists = true;
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    facts->directory = true;
    facts->kind = "a directory";
    return true;
  }
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      facts->exists = false;
      return true;
    }
    return Fail(error, "cannot open the file to check it");
  }
  const DWORD type = GetFileType(h);
  if (type != FILE_TYPE_DISK) {
    CloseHandle(h);
    facts->kind = type == FILE_TYPE_PIPE ? "a pipe" : "a device";
    return true;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(h, &info)) {
    facts->links = info.nNumberOfLinks;
    facts->device = info.dwVolumeSerialNumber;
    facts->inode = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    facts->size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  }
  CloseHandle(h);
  facts->regular = true;
  facts->readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  facts->writable = !facts->readOnly;
  facts->writeError = facts->writable ? 0 : EACCES;
  return true;
}

// Windows names reach their file directly; links are the file system's business there.
bool ResolveLinks(const std::string& named, std::string* target, std::string*) {
  *target = named;
  return true;
}

#else

bool Inspect(const std::string& path, FileFacts* facts, std::string* error) {
  struct stat& s = facts->status;
  if (stat(path.c_str(), &s) != 0) {
    if (errno == ENOENT) {
      struct stat folder;
      if (stat(FolderOf(path).c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) return Fail(error, "cannot open the file for writing: No such file or directory (no such folder)");
      return true;
    }
    return Fail(error, Reason(errno));
  }
  facts->exists = true;
  facts->size = static_cast<uint64_t>(s.st_size);
  facts->links = static_cast<uint64_t>(s.st_nlink);
  facts->device = static_cast<uint64_t>(s.st_dev);
  facts->inode = static_cast<uint64_t>(s.st_ino);
  if (S_ISREG(s.st_mode)) facts->regular = true;
  else if (S_ISDIR(s.st_mode)) facts->directory = true, facts->kind = "a directory";
  else if (S_ISFIFO(s.st_mode)) facts->kind = "a FIFO";
  else if (S_ISCHR(s.st_mode) || S_ISBLK(s.st_mode)) facts->kind = "a device";
  else if (S_ISSOCK(s.st_mode)) facts->kind = "a socket";
  else facts->kind = "not a regular file";
  facts->readOnly = (s.st_mode & 0222) == 0;
  facts->writable = access(path.c_str(), W_OK) == 0;
  facts->writeError = facts->writable ? 0 : errno;
  return true;
}

// Follows symbolic links one by one, so that a dangling link names the file to create.
bool ResolveLinks(const std::string& named, std::string* target, std::string* error) {
  std::string path = named;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat s;
    if (lstat(path.c_str(), &s) != 0 || !S_ISLNK(s.st_mode)) {
      *target = path;
      return true;
    }
    // The size lstat gives is no bound (links under /proc report 64 whatever they hold): a
    // reading that fills the buffer may be cut short, and is read again into a larger one.
    std::vector<char> link(static_cast<size_t>(s.st_size > 0 ? s.st_size : 255) + 1);
    ssize_t n;
    while ((n = readlink(path.c_str(), link.data(), link.size())) >= 0 && static_cast<size_t>(n) == link.size())
      link.resize(link.size() * 2);
    if (n < 0) return Fail(error, "cannot read the symbolic link: " + Reason(errno));
    std::string next(link.data(), static_cast<size_t>(n));
    path = next[0] == '/' ? next : FolderOf(path) + "/" + next;
  }
  return Fail(error, "too many levels of symbolic links");
}

#endif

bool SameFile(const FileFacts& a, const std::string& other) {
  FileFacts b;
  std::string ignored;
  if (!Inspect(other, &b, &ignored) || !b.exists || !a.exists) return false;
  return a.device == b.device && a.inode == b.inode && (a.device != 0 || a.inode != 0);
}

// The mode a new file would get, for the temporary file standing in for one.
void GiveModeOf(int fd, const FileFacts& facts) {
#if defined(_WIN32)
  (void)fd;
  (void)facts;
#else
  if (facts.exists) {
    fchmod(fd, facts.status.st_mode & 07777);
    if (facts.status.st_uid != geteuid() || facts.status.st_gid != getegid()) {
      // Not permitted for most users; the group alone may be.
      if (fchown(fd, facts.status.st_uid, facts.status.st_gid) != 0) {
        if (fchown(fd, static_cast<uid_t>(-1), facts.status.st_gid) != 0) {
        }
      }
    }
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
#endif
}

bool EnoughRoomFor(const std::string& folder, uint64_t bytes, std::string* error) {
#if defined(_WIN32)
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExA(folder.c_str(), &available, nullptr, nullptr)) return true;
  const uint64_t room = available.QuadPart;
#else
  struct statvfs s;
  if (statvfs(folder.c_str(), &s) != 0) return true;
  const uint64_t room = uint64_t(s.f_bavail) * s.f_frsize;
#endif
  if (room >= bytes) return true;
  return Fail(error, "no room on the disk for a copy of the file (" + std::to_string(bytes) + " bytes needed, " +
                         std::to_string(room) + " free); --in-place edits it without one, at the risk of losing it");
}

bool CopyOriginal(const std::string& target, const FileFacts& facts, int to, bool cloneOnly, std::string* error) {
  const int from = ILBM_OPEN(target.c_str(), kOpenRead);
  if (from < 0) return Fail(error, "cannot read the file to copy it: " + Reason(errno));
  CopyMethod used = CopyMethod::ReadWrite;
  std::string why;
  bool ok = CopyWholeFile(from, to, facts.size, cloneOnly, &used, &why);
  ILBM_CLOSE(from);
  if (!ok) return Fail(error, "cannot copy the file before the edit: " + why);
  return true;
}

// Durable once this returns: the data, then the name.
bool FlushToDisk(const std::string& path) {
#if defined(_WIN32)
  const int fd = _open(path.c_str(), _O_RDWR | _O_BINARY);
  if (fd < 0) return false;
  const bool ok = _commit(fd) == 0;
  _close(fd);
  return ok;
#else
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
#endif
}

void FlushFolder(const std::string& folder) {
#if !defined(_WIN32)
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
#else
  (void)folder;
#endif
}

bool RenameOver(const std::string& from, const std::string& to) {
#if defined(_WIN32)
  // Windows refuses to replace a file another process has open at that moment (a reader, a
  // virus scanner, the next edit finding its target): such a refusal passes, so it is tried
  // again for about two seconds before the edit gives up.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD code = GetLastError();
    const bool passing = code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED || code == ERROR_LOCK_VIOLATION;
    if (!passing || attempt == 100) {
      errno = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? ENOENT
              : code == ERROR_DISK_FULL                                   ? ENOSPC
                                                                          : EACCES;
      return false;
    }
    Sleep(20);
  }
#else
  return rename(from.c_str(), to.c_str()) == 0;
#endif
}

// Copies the finished file into a stream (standard output, a FIFO, a device), which cannot
// seek: the module's save, which goes back to fill in sizes, wrote the file first.
// The rename of a file that creates its target: where a file of that name appeared
// meanwhile (another command made it), nothing is put over it and EEXIST is the reason.
bool RenameToNewName(const std::string& from, const std::string& to) {
#if defined(_WIN32)
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  const DWORD code = GetLastError();
  errno = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS ? EEXIST : EACCES;
  return false;
#else
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
#endif
  // A second name, then the first one dropped: link fails where the name is taken.
  if (link(from.c_str(), to.c_str()) == 0) {
    unlink(from.c_str());
    return true;
  }
  if (errno == EEXIST) return false;
  return rename(from.c_str(), to.c_str()) == 0;
#endif
}

bool CopyIntoStream(const std::string& path, int out, const std::string& what, std::string* error) {
  const int fd = ILBM_OPEN(path.c_str(), kOpenRead);
  if (fd < 0) return Fail(error, "cannot read the saved file back: " + Reason(errno));
  std::vector<char> buffer(1 << 16);
  bool ok = true;
  for (;;) {
    const auto n = ILBM_READ(fd, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (decltype(+n) put = 0; ok && put < n;) {
      const auto w = ILBM_WRITE(out, buffer.data() + put, static_cast<unsigned>(n - put));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ok = false;
      else put += w;
    }
    if (!ok) break;
  }
  ILBM_CLOSE(fd);
  if (!ok) return Fail(error, "cannot write to " + what + ": " + Reason(errno));
  return true;
}

bool CopyToStandardOutput(const std::string& path, std::string* error) {
  std::fflush(stdout);
#if defined(_WIN32)
  _setmode(_fileno(stdout), _O_BINARY);
  return CopyIntoStream(path, _fileno(stdout), "standard output", error);
#else
  return CopyIntoStream(path, STDOUT_FILENO, "standard output", error);
#endif
}

bool CopyToNamedStream(const std::string& path, const std::string& stream, std::string* error) {
#if defined(_WIN32)
  const int out = _open(stream.c_str(), _O_WRONLY | _O_BINARY);
#else
  const int out = open(stream.c_str(), O_WRONLY | O_CLOEXEC);
#endif
  if (out < 0) return Fail(error, "cannot open the file for writing: " + Reason(errno));
  bool ok = CopyIntoStream(path, out, "the file", error);
  if (ILBM_CLOSE(out) != 0 && ok) ok = Fail(error, "cannot write to the file: " + Reason(errno));
  return ok;
}

}  // namespace

std::string FolderOfPath(const std::string& path) { return FolderOf(path); }

bool NamesSameFile(const std::string& a, const std::string& b) {
  FileFacts facts;
  std::string ignored;
  return Inspect(a, &facts, &ignored) && facts.regular && SameFile(facts, b);
}

bool ResolveOutputLinks(const std::string& named, std::string* target, std::string* error) {
  return ResolveLinks(named, target, error);
}

const std::string& WritePath(const OutputPlan& plan) {
  return plan.temporary.empty() ? plan.target : plan.temporary;
}

bool PrepareOutput(const std::string& named, const OutputRequest& request, OutputPlan* plan,
                   std::string* error) {
  *plan = OutputPlan{};
  plan->named = named;
  const bool edit = request.use == OutputUse::Edit;
  if (named == "-") {
    if (edit) return Fail(error, "a multi-page edit needs a file, not standard output");
    plan->standardOutput = true;
    if (request.use == OutputUse::Image) {
      ArmTestSignal();
      return true;
    }
  } else {
    // A FIFO, a device or a process substitution (through whatever links) is a stream: there
    // is no old file to keep, and nothing to rename over.
    FileFacts direct;
    std::string ignored;
    if (Inspect(named, &direct, &ignored) && direct.exists && !direct.regular && !direct.directory) {
      if (edit) return Fail(error, "is " + direct.kind + ": an edit needs a regular file");
      plan->stream = true;
      plan->target = named;
      if (request.use == OutputUse::Image) {
        ArmTestSignal();
        return true;
      }
    } else if (!ResolveLinks(named, &plan->target, error)) {
      return false;
    }
  }

  FileFacts facts;
  const bool streamed = plan->standardOutput || plan->stream;
  if (!streamed) {
    if (!Inspect(plan->target, &facts, error)) return false;
    if (facts.exists && !facts.regular)
      return Fail(error, "is " + facts.kind + ", not a regular file; give a file name, or - for standard output");
    for (const std::string& input : request.inputs)
      if (input != "-" && SameFile(facts, input)) return Fail(error, "is also the input of this command; write to another file");
    if (facts.exists && facts.readOnly) return Fail(error, "the file is read-only; it is not replaced");
    if (facts.exists && !facts.writable) return Fail(error, "you may not write this file (" + Reason(facts.writeError) + ")");
    if (!(edit && request.inPlace) && facts.links > 1)
      return Fail(error, "the file has " + std::to_string(facts.links) + " hard links, which a replaced copy would split; " +
                             (edit ? "--in-place edits it without a copy, at the risk of losing it"
                                   : "remove it first, or write another name"));
    plan->existed = facts.exists;
    if (edit && request.inPlace) {
      ArmTestSignal();
      return true;
    }
  }

  const std::string folder = streamed ? TemporaryFolder() : FolderOf(plan->target);
  const std::string leaf = plan->standardOutput ? std::string("stdout") : streamed ? std::string("stream") : LeafOf(plan->target);
  WatchSignals();
  std::string temporary;
  const int fd = MakeTemporary(folder, leaf, &temporary);
  if (fd < 0) {
    const std::string why = "cannot make a temporary file in " + folder + " (" + Reason(errno) + ")";
    return Fail(error, edit ? why + "; --in-place edits the file without one, at the risk of losing it" : why);
  }
  plan->temporary = temporary;
  plan->slot = RememberTemporary(temporary, error);
  if (plan->slot < 0) {
    ILBM_CLOSE(fd);
    std::remove(temporary.c_str());
    plan->temporary.clear();
    return false;
  }
  GiveModeOf(fd, facts);
  bool ok = true;
  if (edit && facts.exists && request.copyOriginal) {
    // A clone needs no room: where the disk is short, only a clone will do.
    std::string noRoom;
    const bool room = EnoughRoomFor(folder, facts.size, &noRoom);
    ok = CopyOriginal(plan->target, facts, fd, !room, error);
    if (!ok && !room) *error = noRoom;
  }
  ILBM_CLOSE(fd);
  if (!ok) {
    AbandonOutput(plan);
    return false;
  }
  // A missing multi-page file is created by the module itself, which tells a new file by
  // its absence; the name stays reserved for the signal handlers and the final rename.
  if (edit && !facts.exists) {
    std::remove(temporary.c_str());
    plan->createOnly = true;
  }
  ArmTestSignal();
  return true;
}

bool CommitOutput(OutputPlan* plan, std::string* error) {
  if (plan->temporary.empty()) return true;
  if (plan->standardOutput || plan->stream) {
    const bool ok = plan->standardOutput ? CopyToStandardOutput(plan->temporary, error)
                                         : CopyToNamedStream(plan->temporary, plan->target, error);
    AbandonOutput(plan);
    return ok;
  }
  if (!FlushToDisk(plan->temporary)) {
    const int code = errno;
    AbandonOutput(plan);
    return Fail(error, "cannot flush the new file to disk: " + Reason(code));
  }
  if (!(plan->createOnly ? RenameToNewName(plan->temporary, plan->target) : RenameOver(plan->temporary, plan->target))) {
    const int code = errno;
    AbandonOutput(plan);
    if (plan->createOnly && code == EEXIST)
      return Fail(error, "another command created the file while this one ran; nothing was changed: run it again");
    return Fail(error, "cannot put the new file in place: " + Reason(code));
  }
  ForgetTemporary(plan->slot);
  plan->slot = -1;
  plan->temporary.clear();
  FlushFolder(FolderOf(plan->target));
  return true;
}

void AbandonOutput(OutputPlan* plan) {
  if (plan->temporary.empty()) return;
  std::remove(plan->temporary.c_str());
  ForgetTemporary(plan->slot);
  plan->slot = -1;
  plan->temporary.clear();
}

bool CanWaitInGroup(const OutputPlan& plan) {
  return !plan.temporary.empty() && !plan.standardOutput && !plan.stream && !plan.createOnly;
}

void AddToGroup(OutputGroup* group, OutputPlan* plan) {
  PendingOutput entry;
  entry.plan = *plan;
  *plan = OutputPlan{};
  const std::string& path = entry.plan.temporary;
#if defined(_WIN32)
  entry.handle = _open(path.c_str(), _O_RDWR | _O_BINARY);
  const int64_t size = entry.handle >= 0 ? _filelengthi64(entry.handle) : 0;
#else
  entry.handle = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat s {};
  const int64_t size = entry.handle >= 0 && fstat(entry.handle, &s) == 0 ? s.st_size : 0;
#if defined(__linux__)
  // Starts writing the file out now, while the next ones are made; the flush later waits
  // for less, and the file system commits the group's files together.
  if (entry.handle >= 0) sync_file_range(entry.handle, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
#endif
  group->bytes += size > 0 ? uint64_t(size) : 0;
  group->pending.push_back(entry);
}

bool GroupIsFull(const OutputGroup& group) {
  return group.pending.size() >= size_t(kGroupFiles) || group.bytes >= kGroupBytes;
}

namespace {

// Flushes one waiting file to disk; its handle is closed either way.
bool FlushPending(PendingOutput* entry, int* code) {
#if defined(_WIN32)
  const bool flushed = entry->handle >= 0 ? _commit(entry->handle) == 0 : FlushToDisk(entry->plan.temporary);
#else
  const bool flushed = entry->handle >= 0 ? fsync(entry->handle) == 0 : FlushToDisk(entry->plan.temporary);
#endif
  *code = flushed ? 0 : errno;
  if (entry->handle >= 0) ILBM_CLOSE(entry->handle);
  entry->handle = -1;
  return flushed;
}

}  // namespace

void PlaceGroup(OutputGroup* group, std::vector<std::string>* errors, bool last) {
  std::vector<PendingOutput>& pending = group->pending;
  errors->assign(pending.size(), std::string());
  // On disk first, every one of them: only then is any target replaced. The flushes run side
  // by side: each waits for a flush of the disk's cache, and flushes asked for together are
  // done as one (one after another, each file costs a flush of its own). The folders of the
  // group before, whose renames are not yet flushed, go with them.
  std::vector<std::string> folders;
  folders.swap(group->unflushedFolders);
  std::vector<int> codes(pending.size(), 0);
  const size_t work = pending.size() + folders.size();
  std::atomic<size_t> next{0};
  const auto flushSome = [&]() {
    for (size_t i; (i = next.fetch_add(1)) < work;) {
      if (i < pending.size())
        FlushPending(&pending[i], &codes[i]);
      else
        FlushFolder(folders[i - pending.size()]);
    }
  };
  std::vector<std::thread> helpers;
  const size_t wanted = std::min(work, size_t(kFlushThreads)) - (work == 0 ? 0 : 1);
  try {
    while (helpers.size() < wanted) helpers.emplace_back(flushSome);
  } catch (const std::system_error&) {
    // Fewer helpers: this thread flushes what they do not.
  }
  flushSome();
  for (std::thread& helper : helpers) helper.join();
  for (size_t i = 0; i < pending.size(); ++i) {
    if (codes[i] == 0) continue;
    (*errors)[i] = "cannot flush the new file to disk: " + Reason(codes[i]);
    AbandonOutput(&pending[i].plan);
  }
  std::vector<std::string>& renamed = group->unflushedFolders;
  for (size_t i = 0; i < pending.size(); ++i) {
    OutputPlan& plan = pending[i].plan;
    if (plan.temporary.empty()) continue;
    if (!RenameOver(plan.temporary, plan.target)) {
      (*errors)[i] = "cannot put the new file in place: " + Reason(errno);
      AbandonOutput(&plan);
      continue;
    }
    ForgetTemporary(plan.slot);
    plan.slot = -1;
    plan.temporary.clear();
    const std::string folder = FolderOf(plan.target);
    if (std::find(renamed.begin(), renamed.end(), folder) == renamed.end()) renamed.push_back(folder);
  }
  pending.clear();
  group->bytes = 0;
  if (last) {
    for (const std::string& folder : renamed) FlushFolder(folder);
    renamed.clear();
  }
}

OutputGroup::~OutputGroup() {
  for (PendingOutput& entry : pending) {
    if (entry.handle >= 0) ILBM_CLOSE(entry.handle);
    AbandonOutput(&entry.plan);
  }
  for (const std::string& folder : unflushedFolders) FlushFolder(folder);
}

int ReportOutputError(const std::string& named, const std::string& reason) {
  std::fprintf(stderr, "ilbm: %s: %s\n", named == "-" ? "standard output" : named.c_str(), reason.c_str());
  return 1;
}

void AbandonPendingOutput() {
#if defined(_WIN32)
  RemoveTemporaryNow();
#else
  for (int i = 0; i < kTemporarySlots; ++i)
    if (gSlotUsed[i]) unlink(gTemporaries[i]);
#endif
  for (int i = 0; i < kTemporarySlots; ++i) gSlotUsed[i] = 0;
}
