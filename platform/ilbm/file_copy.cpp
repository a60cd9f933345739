// Whole-file copies for the temporary copy of an edit.
#include "file_copy.h"

#include <errno.h>
#include <string.h>

#include <cstdlib>
#include <vector>

#include "progress.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#endif
#endif

namespace {

// The result is false in every case, so a caller can set the reason and give up in one return.
// CopyInKernel uses it only to set the reason, since its own failure value is -1.
bool Fail(std::string* error, const std::string& why) {
  *error = why;
  return false;
}

#if defined(__linux__)
// Errors that say "this way of copying is not offered here", not "the copy failed".
bool NotOffered(int code) {
  // ENOSPC and EIO are not in the list, so a full disk or a failing device ends the copy instead
  // of starting it again another way.
  return code == EOPNOTSUPP || code == ENOTSUP || code == ENOSYS || code == EXDEV || code == EINVAL ||
         code == ENOTTY || code == EBADF || code == EPERM;
}
#endif

// Any value but these two, or none, starts with the clone. Only the Linux branch of
// CopyWithProgress acts on the answer.
CopyMethod FirstMethod() {
  const char* chosen = std::getenv("ILBM_COPY_METHOD");
  if (chosen && !strcmp(chosen, "read-write")) return CopyMethod::ReadWrite;
  if (chosen && !strcmp(chosen, "kernel-copy")) return CopyMethod::KernelCopy;
  return CopyMethod::Clone;
}

#if defined(_WIN32)
#define ILBM_READ _read
#define ILBM_WRITE _write
#define ILBM_SEEK _lseeki64
#else
#define ILBM_READ read
#define ILBM_WRITE write
#define ILBM_SEEK lseek
#endif

bool CopyByReadWrite(int from, int to, uint64_t size, Progress* progress, std::string* error) {
  // read and write go by the descriptors' own positions, so both must stand at 0 whatever was done
  // with them before.
  if (ILBM_SEEK(from, 0, SEEK_SET) != 0 || ILBM_SEEK(to, 0, SEEK_SET) != 0) return Fail(error, strerror(errno));
  std::vector<char> buffer(1 << 20);
  uint64_t done = 0;
  while (done < size) {
    // For 2.5 MiB the rounds ask for 1048576, 1048576 and 524288 bytes; bytes past `size` are
    // never asked for.
    const unsigned want = static_cast<unsigned>(size - done < buffer.size() ? size - done : buffer.size());
    const auto got = ILBM_READ(from, buffer.data(), want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Fail(error, std::string("cannot read the file: ") + strerror(errno));
    }
    if (got == 0) return Fail(error, "the file became shorter while it was copied");
    // A write may take only part of the buffer, so the rest is offered again from `put`. The unary
    // plus drops the const of `got`, which would otherwise make `put` const too.
    for (decltype(+got) put = 0; put < got;) {
      const auto n = ILBM_WRITE(to, buffer.data() + put, static_cast<unsigned>(got - put));
      if (n < 0 && errno == EINTR) continue;
      // A write that returns 0 sets no errno, so it is reported as a full disk; without this case
      // the loop could spin forever.
      if (n <= 0) return Fail(error, std::string("cannot write the copy: ") + strerror(n < 0 ? errno : ENOSPC));
      put += n;
    }
    done += static_cast<uint64_t>(got);
    ProgressAdvance(progress, done);
  }
  return true;
}

#if defined(__linux__)
// 1: copied; 0: not offered here; -1: failed (error set).
int CopyInKernel(int from, int to, uint64_t size, Progress* progress, std::string* error) {
  // With explicit offsets the call advances `in` and `out` and leaves the descriptors' own
  // positions alone; `in` also serves as the count of bytes copied.
  loff_t in = 0, out = 0;
  while (static_cast<uint64_t>(in) < size) {
    const uint64_t left = size - static_cast<uint64_t>(in);
    // Pieces of 64 MiB: few enough calls, often enough for the progress bar.
    const ssize_t n = copy_file_range(from, &in, to, &out, left < (1u << 26) ? left : (1u << 26), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Falling back is possible only while nothing has been copied. After the first piece the
      // same errno is a failure.
      if (in == 0 && NotOffered(errno)) return 0;
      Fail(error, std::string("cannot write the copy: ") + strerror(errno));
      return -1;
    }
    if (n == 0) {
      // No bytes at the very start proves nothing about the length, so reads and writes get their
      // turn; they report a file that really is too short.
      if (in == 0) return 0;
      Fail(error, "the file became shorter while it was copied");
      return -1;
    }
    ProgressAdvance(progress, static_cast<uint64_t>(in));
  }
  return 1;
}
#endif

}  // namespace

const char* CopyMethodName(CopyMethod method) {
  switch (method) {
    case CopyMethod::Clone: return "clone";
    case CopyMethod::KernelCopy: return "kernel-copy";
    case CopyMethod::ReadWrite: return "read-write";
  }
  return "?";
}

namespace {

bool CopyWithProgress(int from, int to, uint64_t size, bool cloneOnly, CopyMethod* used, Progress* progress,
                      std::string* error) {
  CopyMethod method = cloneOnly ? CopyMethod::Clone : FirstMethod();
#if defined(__linux__)
  if (method == CopyMethod::Clone) {
    // An empty file has no blocks to share, so it counts as cloned without asking the file system.
    if (size == 0 || ioctl(to, FICLONE, from) == 0) {
      *used = CopyMethod::Clone;
      return true;
    }
    // With cloneOnly even "not offered" is an error, because the caller has ruled out the other
    // methods.
    if (!NotOffered(errno) || cloneOnly) return Fail(error, std::string("cannot clone the file: ") + strerror(errno));
    method = CopyMethod::KernelCopy;
  }
  if (method == CopyMethod::KernelCopy) {
    const int copied = CopyInKernel(from, to, size, progress, error);
    if (copied < 0) return false;
    if (copied > 0) {
      *used = CopyMethod::KernelCopy;
      return true;
    }
  }
#else
  (void)method;
  if (cloneOnly) return Fail(error, "no clones here");
#endif
  *used = CopyMethod::ReadWrite;
  return CopyByReadWrite(from, to, size, progress, error);
}

}  // namespace

bool CopyWholeFile(int from, int to, uint64_t size, bool cloneOnly, CopyMethod* used, std::string* error) {
  // The bar shows only for copies that take a noticeable time; a clone shows nothing.
  Progress progress;
  // Smaller copies pass a total of 0. The bar is finished below on success and failure alike.
  ProgressStart(&progress, "copying", size >= kProgressMinCopyBytes ? size : 0);
  const bool copied = CopyWithProgress(from, to, size, cloneOnly, used, &progress, error);
  ProgressFinish(&progress);
  return copied;
}
