#include "progress.h"

#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#define ILBM_ISATTY(fd) _isatty(fd)
#else
#include <unistd.h>
#define ILBM_ISATTY(fd) isatty(fd)
#endif

namespace {

bool gSilenced = false;
const int kBarWidth = 30;

void Draw(const Progress* progress, int percent) {
  char bar[kBarWidth + 1];
  const int filled = percent * kBarWidth / 100;
  for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kBarWidth] = '\0';
  std::fprintf(stderr, "\r%s [%s] %3d%%", progress->label, bar, percent);
  std::fflush(stderr);
}

}  // namespace

void ProgressSilence(bool quiet) { gSilenced = quiet; }

void ProgressStart(Progress* progress, const char* label, uint64_t total) {
  progress->label = label;
  progress->total = total;
  progress->shown = -1;
  progress->active = !gSilenced && total > 0 && ILBM_ISATTY(2);
  ProgressAdvance(progress, 0);
}

void ProgressAdvance(Progress* progress, uint64_t done) {
  if (!progress->active) return;
  if (done > progress->total) done = progress->total;
  // Redrawn once per percent, so a bar costs a hundred writes at most.
  const int percent = static_cast<int>(done * 100 / progress->total);
  if (percent == progress->shown) return;
  progress->shown = percent;
  Draw(progress, percent);
}

void ProgressFinish(Progress* progress) {
  if (!progress->active) return;
  const int width = static_cast<int>(std::strlen(progress->label)) + kBarWidth + 8;
  if (progress->shown >= 0) std::fprintf(stderr, "\r%*s\r", width, "");
  std::fflush(stderr);
  progress->active = false;
}
