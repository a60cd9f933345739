// Copying a whole file's bytes into another open file, the cheapest way the system offers.
#pragma once

#include <stdint.h>

#include <string>

enum class CopyMethod {
  Clone,          // the file system shares the blocks (FICLONE): no bytes move
  KernelCopy,     // copy_file_range: the bytes move inside the kernel
  ReadWrite,      // plain reads and writes through a buffer
};

const char* CopyMethodName(CopyMethod method);

// Copies `size` bytes of `from` (read from its start) into `to` (empty, written from its
// start), trying a clone, then copy_file_range, then reads and writes, each falling back to the
// next where the system or the file system does not offer it. ILBM_COPY_METHOD=read-write (or
// kernel-copy) starts further down the list, for measurements. With cloneOnly, nothing but
// a clone is tried. False and a reason on failure.
bool CopyWholeFile(int from, int to, uint64_t size, bool cloneOnly, CopyMethod* used, std::string* error);
