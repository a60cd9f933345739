// A progress bar on standard error for long operations, drawn only when standard error is a
// terminal (and not under --quiet); elsewhere every call does nothing.
#pragma once

#include <stdint.h>

// Pages of at least this many pixels show their rows decoded or encoded.
const uint64_t kProgressMinPixels = uint64_t(4) << 20;
// Copies of files of at least this many bytes show the bytes copied.
const uint64_t kProgressMinCopyBytes = uint64_t(32) << 20;

struct Progress {
  const char* label;
  uint64_t total;
  int shown;    // the percentage last drawn, -1 before the first
  bool active;  // drawing at all
};

// Quiet: no bar is ever drawn.
void ProgressSilence(bool quiet);
void ProgressStart(Progress* progress, const char* label, uint64_t total);
void ProgressAdvance(Progress* progress, uint64_t done);
// Clears the bar's line; safe to call on a bar that never started drawing.
void ProgressFinish(Progress* progress);
