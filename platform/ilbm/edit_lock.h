// The lock an edit holds on the file it changes, from before it reads the file until after
// the new file is in place, so that two edits of one file run one after the other instead of
// both starting from the old pages. The system drops the lock with the process, however it
// ends: no lock file is left to block the next edit.
#pragma once

#include <string>

struct EditLock {
#if defined(_WIN32)
  void* mutex = nullptr;  // a named mutex: the system abandons it with the process
#else
  int fd = -1;  // the target, held with flock
#endif
};

struct EditLockRequest {
  bool edit = true;  // an edit proper: the target must be a regular file
  bool wait = true;  // wait for another edit to finish (false: --no-wait)
};

// Locks the file `named` (through symbolic links) for an edit, saying once on standard error
// that it waits when another edit holds it. Checks first that the target is a regular file
// or missing: an edit of a FIFO or a device is refused at once; for a save that is not an
// edit such a target is left unlocked and written as a stream. Reports any failure itself;
// returns an exit status.
int LockForEdit(const std::string& named, const EditLockRequest& request, EditLock* lock);
// Releases the lock (also done by the system when the process ends).
void UnlockEdit(EditLock* lock);
