// Edit locks: flock on the target itself (POSIX), a mutex named after the target (Windows).
#include "edit_lock.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <cctype>
#include <cstdio>

#include "messages.h"
#include "safe_output.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const char* const kWaiting = "waiting for another edit of this file to finish";
const char* const kNotWaiting = "another edit of this file is under way; not waiting (--no-wait)";

std::string NeedsRegularFile(const std::string& kind) { return "is " + kind + ": an edit needs a regular file"; }

}  // namespace

#if defined(_WIN32)

namespace {

// The name every edit of this file gives its mutex: the folder as the system names it (so
// that two spellings of one folder meet), the leaf, without regard to case.
std::string MutexName(const std::string& target) {
  const std::string folder = FolderOfPath(target);
  const size_t slash = target.find_last_of("/\\");
  const std::string leaf = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string key;
  HANDLE h = CreateFileA(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    char buffer[4096];
    const DWORD n = GetFinalPathNameByHandleA(h, buffer, sizeof buffer, FILE_NAME_NORMALIZED);
    // "\\?\C:\folder" names what GetFullPathName names "C:\folder".
    if (n > 0 && n < sizeof buffer) key.assign(buffer, n);
    if (key.compare(0, 4, "\\\\?\\") == 0) key.erase(0, 4);
    CloseHandle(h);
  }
  if (key.empty()) {
    char buffer[4096];
    const DWORD n = GetFullPathNameA(folder.c_str(), sizeof buffer, buffer, nullptr);
    key = n > 0 && n < sizeof buffer ? std::string(buffer, n) : folder;
  }
  key += "\\" + leaf;
  uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
  for (char c : key) {
    const char lower = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    hash = (hash ^ static_cast<uint8_t>(lower)) * 0x100000001b3ull;
  }
  char name[64];
  std::snprintf(name, sizeof name, "Local\\ilbm-edit-%016llx", static_cast<unsigned long long>(hash));
  return name;
}

}  // namespace

int LockForEdit(const std::string& named, const EditLockRequest& request, EditLock* lock) {
  std::string target = named, error;
  if (!ResolveOutputLinks(named, &target, &error)) return Fail(named, error);
  const DWORD attributes = GetFileAttributesA(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return request.edit ? Fail(named, NeedsRegularFile("a directory")) : ExitSuccess;
  HANDLE h = CreateFileA(target.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    const DWORD type = GetFileType(h);
    CloseHandle(h);
    if (type != FILE_TYPE_DISK)
      return request.edit ? Fail(named, NeedsRegularFile(type == FILE_TYPE_PIPE ? "a pipe" : "a device")) : ExitSuccess;
  }
  HANDLE mutex = CreateMutexA(nullptr, FALSE, MutexName(target).c_str());
  // Without a mutex the edit goes on unguarded, as it did before there were locks.
  if (!mutex) return ExitSuccess;
  DWORD waited = WaitForSingleObject(mutex, 0);
  if (waited == WAIT_TIMEOUT) {
    if (!request.wait) {
      CloseHandle(mutex);
      return Fail(named, kNotWaiting);
    }
    Note(named, kWaiting);
    waited = WaitForSingleObject(mutex, INFINITE);
  }
  // An abandoned mutex is one whose holder ended: the lock is free.
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    CloseHandle(mutex);
    return ExitSuccess;
  }
  lock->mutex = mutex;
  return ExitSuccess;
}

void UnlockEdit(EditLock* lock) {
  if (!lock->mutex) return;
  ReleaseMutex(lock->mutex);
  CloseHandle(lock->mutex);
  lock->mutex = nullptr;
}

#else

namespace {

std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

int LockForEdit(const std::string& named, const EditLockRequest& request, EditLock* lock) {
  std::string target, error;
  if (!ResolveOutputLinks(named, &target, &error)) return Fail(named, error);
  bool told = false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // A file that does not exist yet has nothing to lock: an edit that creates it puts it in
    // place only where no other has meanwhile (see CommitOutput).
    struct stat seen;
    if (stat(target.c_str(), &seen) != 0) return ExitSuccess;
    if (!S_ISREG(seen.st_mode)) return request.edit ? Fail(named, NeedsRegularFile(KindOf(seen.st_mode))) : ExitSuccess;
    // Without O_NONBLOCK, a FIFO put in its place meanwhile would hold the open forever.
    int fd = open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fd = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // Nothing to lock: the edit's own opening of the file says what is wrong with it.
    if (fd < 0) return ExitSuccess;
    struct stat held;
    if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      close(fd);
      continue;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // A file system without locks: the edit goes on unguarded, as before there were locks.
      if (errno != EWOULDBLOCK) {
        close(fd);
        return ExitSuccess;
      }
      if (!request.wait) {
        close(fd);
        return Fail(named, kNotWaiting);
      }
      if (!told) Note(named, kWaiting);
      told = true;
      int locked;
      while ((locked = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
      }
      if (locked != 0) {
        close(fd);
        return ExitSuccess;
      }
    }
    // The holder replaces the file by a rename: the file locked may no longer be the one the
    // name gives, and then the new one is locked instead.
    struct stat now;
    if (stat(target.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
      lock->fd = fd;
      return ExitSuccess;
    }
    close(fd);
  }
  return Fail(named, "the file keeps being replaced by other edits; try again");
}

void UnlockEdit(EditLock* lock) {
  if (lock->fd < 0) return;
  flock(lock->fd, LOCK_UN);
  close(lock->fd);
  lock->fd = -1;
}

#endif
