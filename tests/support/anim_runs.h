// What the tests' ANIM delta encoders share: the plane rows of a movie, items of one to four
// bytes read from them and written big-endian, and the split of a column or row of changed
// items into runs of one value and runs of values each their own.
#pragma once

#include <stdint.h>

#include <vector>

#include "tests/support/anim_files.h"

namespace anim {

// The bytes of one plane row: the width rounded up to 16 pixels.
inline int RowBytes(const Movie& movie) { return ((movie.width + 15) / 8) & ~1; }

inline void Append(Bytes* to, const Bytes& bytes) { to->insert(to->end(), bytes.begin(), bytes.end()); }

// `value` as `width` bytes, the highest first.
inline void PutItem(Bytes* to, uint32_t value, int width) {
  for (int i = width - 1; i >= 0; --i) to->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The item of `width` bytes at byte `at` of row y of a plane, zeros past the row.
inline uint32_t ItemAt(const uint8_t* plane, int rowBytes, int y, int at, int width) {
  uint32_t v = 0;
  for (int i = 0; i < width; ++i) v = v << 8 | (at + i < rowBytes ? plane[static_cast<size_t>(y) * rowBytes + at + i] : 0);
  return v;
}

// A run down a column or along a row: `count` items from `first`, all one value (same) or each
// its own.
struct Run {
  int first;
  int count;
  bool same;
};

// The runs that change `from` into `to`, items 0..n−1: a same run wherever three or more
// changed items in a row are equal, unique runs of changed items otherwise; at most `limit`
// items a run. Unchanged items are in no run.
inline std::vector<Run> Runs(const std::vector<uint32_t>& from, const std::vector<uint32_t>& to, int limit) {
  std::vector<Run> runs;
  int n = static_cast<int>(to.size());
  for (int i = 0; i < n;) {
    if (from[i] == to[i]) {
      ++i;
      continue;
    }
    int same = 1;
    while (i + same < n && same < limit && to[i + same] == to[i]) ++same;
    if (same >= 3) {
      runs.push_back({i, same, true});
      i += same;
      continue;
    }
    int unique = 1;
    while (i + unique < n && unique < limit && from[i + unique] != to[i + unique] &&
           !(i + unique + 2 < n && to[i + unique] == to[i + unique + 1] && to[i + unique] == to[i + unique + 2])) {
      ++unique;
    }
    runs.push_back({i, unique, false});
    i += unique;
  }
  return runs;
}

}  // namespace anim
