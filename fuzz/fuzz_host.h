// What the fuzz targets share: a scratch file per process, and a hard stop when a call
// leaves anything allocated or open.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/tesskern/tesskern_testing.h"

inline std::string FuzzScratchPath(const char* tag) {
  const char* dir = getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/ilbm-fuzz-" + tag + "-" + std::to_string(getpid()) + ".iff";
}

inline void WriteScratch(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  if (size && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
}

inline void RequireKernelClean(const char* after) {
  if (TkLiveAllocationCount() != 0 || TkOpenHandleCount() != 0 || TkBadReleaseCount() != 0) {
    char text[1024];
    TkDescribeLiveAllocations(text, sizeof text);
    fprintf(stderr, "kernel not clean after %s: %d live, %d open, %d stray releases\n%s", after,
            TkLiveAllocationCount(), TkOpenHandleCount(), TkBadReleaseCount(), text);
    abort();
  }
}
