// The tests' encoders of the ANIM deltas that place values by offsets (operations 3, 'd', 'e',
// 'l') and of 'J': each turns the planes of one frame into those of another, written as the
// module and FFmpeg read them (the offsets of 'd', 'e' and 'J' in rows of (width + 7) / 8
// bytes, those of 'l' in the plane's own rows).
#include <algorithm>

#include "tests/support/anim_runs.h"

namespace anim {

using iff::Be16;
using iff::Cat;

namespace {

void SetPointer(Bytes* table, int entry, size_t value) {
  for (int i = 0; i < 4; ++i) (*table)[4 * entry + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

std::vector<uint32_t> Column(const uint8_t* plane, const Movie& movie, int at, int width) {
  std::vector<uint32_t> items;
  for (int y = 0; y < movie.height; ++y) items.push_back(ItemAt(plane, RowBytes(movie), y, at, width));
  return items;
}

// Operation 3: words set at a position walked through the plane.
Bytes ShortDelta(const Movie& movie, const Bytes& from, const Bytes& to) {
  size_t planeBytes = static_cast<size_t>(RowBytes(movie)) * movie.height;
  Bytes table(32, 0), data;
  for (int p = 0; p < movie.planes; ++p) {
    const uint8_t* a = from.data() + p * planeBytes;
    const uint8_t* b = to.data() + p * planeBytes;
    auto word = [&](size_t i) { return static_cast<uint32_t>(b[2 * i] << 8 | b[2 * i + 1]); };
    auto changed = [&](size_t i) { return a[2 * i] != b[2 * i] || a[2 * i + 1] != b[2 * i + 1]; };
    Bytes ops;
    size_t words = planeBytes / 2, at = 0;  // the position, in words
    // A positive offset moves at most 32767 words: longer moves set the words they land on
    // to their own values.
    auto moveNear = [&](size_t target, size_t reach) {
      while (target - at > reach) {
        at += 32767;
        PutItem(&ops, 32767, 2);
        PutItem(&ops, word(at), 2);
      }
    };
    for (size_t i = 0; i < words;) {
      if (!changed(i)) {
        ++i;
        continue;
      }
      size_t run = 1;
      while (i + run < words && run < 65535 && changed(i + run)) ++run;
      if (run == 1 || i == at) {
        moveNear(i, 32767);
        PutItem(&ops, static_cast<uint32_t>(i - at), 2);
        PutItem(&ops, word(i), 2);
        at = i++;
        continue;
      }
      // A run starts one word behind the position its offset moves to.
      moveNear(i, 32767);
      PutItem(&ops, static_cast<uint32_t>(-static_cast<int32_t>(i - at - 1) - 2) & 0xFFFF, 2);
      PutItem(&ops, static_cast<uint32_t>(run), 2);
      for (size_t k = 0; k < run; ++k) PutItem(&ops, word(i + k), 2);
      at = i + run - 1;
      i += run;
    }
    if (ops.empty()) continue;
    PutItem(&ops, 0xFFFF, 2);
    SetPointer(&table, p, 32 + data.size());
    Append(&data, ops);
  }
  return Cat({table, data});
}

// 'd' and 'e': runs of items down each column, from byte offsets.
Bytes ColumnRunDelta(const Movie& movie, const Bytes& from, const Bytes& to, int item) {
  int rowBytes = RowBytes(movie), pixelRowBytes = (movie.width + 7) / 8;
  size_t planeBytes = static_cast<size_t>(rowBytes) * movie.height;
  Bytes table(32, 0), data;
  for (int p = 0; p < movie.planes; ++p) {
    Bytes entries;
    uint32_t count = 0;
    for (int c = 0; c < rowBytes; c += item) {
      std::vector<uint32_t> a = Column(from.data() + p * planeBytes, movie, c, item);
      std::vector<uint32_t> b = Column(to.data() + p * planeBytes, movie, c, item);
      for (const Run& run : Runs(a, b, 0x7FFF)) {
        ++count;
        PutItem(&entries, run.same ? static_cast<uint32_t>(run.count) : static_cast<uint32_t>(-run.count), item);
        PutItem(&entries, static_cast<uint32_t>(run.first * pixelRowBytes + c), 4);
        for (int k = 0; k < (run.same ? 1 : run.count); ++k) PutItem(&entries, b[run.first + k], item);
      }
    }
    if (count == 0) continue;
    SetPointer(&table, p, 32 + data.size());
    PutItem(&data, count, item);
    Append(&data, entries);
  }
  return Cat({table, data});
}

// 'l': word offsets and counts in one list, the values in another, down the columns or
// (alongRows) along each row.
Bytes WordListDelta(const Movie& movie, const Bytes& from, const Bytes& to, bool alongRows) {
  int rowBytes = RowBytes(movie);
  size_t planeBytes = static_cast<size_t>(rowBytes) * movie.height;
  Bytes table(64, 0), data;
  for (int p = 0; p < movie.planes; ++p) {
    const uint8_t* a = from.data() + p * planeBytes;
    const uint8_t* b = to.data() + p * planeBytes;
    Bytes ops, values;
    auto add = [&](const Run& run, const std::vector<uint32_t>& items, size_t firstWord) {
      PutItem(&ops, static_cast<uint32_t>(firstWord), 2);
      PutItem(&ops, run.same ? static_cast<uint32_t>(-run.count) : static_cast<uint32_t>(run.count), 2);
      for (int k = 0; k < (run.same ? 1 : run.count); ++k) PutItem(&values, items[run.first + k], 2);
    };
    if (alongRows) {
      // Runs end with their row, as FFmpeg goes from a row's end into the next plane.
      for (int y = 0; y < movie.height; ++y) {
        std::vector<uint32_t> x, z;
        for (int c = 0; c < rowBytes; c += 2) {
          x.push_back(ItemAt(a, rowBytes, y, c, 2));
          z.push_back(ItemAt(b, rowBytes, y, c, 2));
        }
        for (const Run& run : Runs(x, z, 0x7FFF)) add(run, z, (y * rowBytes) / 2 + run.first);
      }
    } else {
      for (int c = 0; c < rowBytes; c += 2) {
        std::vector<uint32_t> x = Column(a, movie, c, 2), z = Column(b, movie, c, 2);
        for (const Run& run : Runs(x, z, 0x7FFF)) add(run, z, (run.first * rowBytes + c) / 2);
      }
    }
    if (ops.empty()) continue;
    PutItem(&ops, 0xFFFF, 2);
    SetPointer(&table, p, (64 + data.size()) / 2);
    Append(&data, values);
    SetPointer(&table, 8 + p, (64 + data.size()) / 2);
    Append(&data, ops);
  }
  return Cat({table, data});
}

// 'J': the changed bytes of columns 0, 3, 6, ... by exclusive or, down the column (type 1,
// runs of one length in one block); the others set in rectangles (type 2).
Bytes GrahamDelta(const Movie& movie, const Bytes& from, const Bytes& to) {
  int rowBytes = RowBytes(movie), height = movie.height, planes = movie.planes;
  size_t planeBytes = static_cast<size_t>(rowBytes) * height;
  int margin = movie.width < 320 ? (320 - movie.width) / 8 / 2 : 0;
  int screenRowBytes = margin > 0 ? 40 : (movie.width + 7) / 8;
  auto offset = [&](int y, int c) { return static_cast<uint32_t>(y * screenRowBytes + c + margin); };
  auto byteOf = [&](const Bytes& frame, int p, int y, int c) { return frame[p * planeBytes + y * rowBytes + c]; };
  std::vector<bool> changed(static_cast<size_t>(rowBytes) * height);
  for (int y = 0; y < height; ++y) {
    for (int c = 0; c < rowBytes; ++c) {
      for (int p = 0; p < planes; ++p) {
        if (byteOf(from, p, y, c) != byteOf(to, p, y, c)) changed[y * rowBytes + c] = true;
      }
    }
  }
  Bytes delta;
  auto pad = [&](size_t dataBytes) {
    if (dataBytes & 1) delta.push_back(0);
  };
  for (int c = 0; c < rowBytes; c += 3) {
    std::vector<std::pair<int, int>> runs;  // first row, rows
    for (int y = 0; y < height;) {
      if (!changed[y * rowBytes + c]) {
        ++y;
        continue;
      }
      int rows = 1;
      while (y + rows < height && changed[(y + rows) * rowBytes + c]) ++rows;
      runs.push_back({y, rows});
      y += rows;
    }
    std::stable_sort(runs.begin(), runs.end(), [](auto& l, auto& r) { return l.second < r.second; });
    for (size_t i = 0; i < runs.size();) {
      size_t j = i;
      while (j < runs.size() && runs[j].second == runs[i].second) ++j;
      Append(&delta, Cat({Be16(1), Be16(1), Be16(static_cast<uint16_t>(runs[i].second)), Be16(static_cast<uint16_t>(j - i))}));
      for (; i < j; ++i) {
        PutItem(&delta, offset(runs[i].first, c), 2);
        for (int y = runs[i].first; y < runs[i].first + runs[i].second; ++y) {
          for (int p = 0; p < planes; ++p) delta.push_back(byteOf(from, p, y, c) ^ byteOf(to, p, y, c));
        }
        pad(static_cast<size_t>(runs[i].second) * planes);
      }
    }
  }
  std::vector<bool> done(changed.size());
  auto open = [&](int y, int c) { return c % 3 != 0 && changed[y * rowBytes + c] && !done[y * rowBytes + c]; };
  for (int y = 0; y < height; ++y) {
    for (int c = 0; c < rowBytes; ++c) {
      if (!open(y, c)) continue;
      int bytes = 1;
      while (c + bytes < rowBytes && open(y, c + bytes)) ++bytes;
      auto spanOpen = [&](int r) {
        for (int k = 0; k < bytes; ++k) {
          if (!open(r, c + k)) return false;
        }
        return true;
      };
      int rows = 1;
      while (y + rows < height && spanOpen(y + rows)) ++rows;
      Append(&delta, Cat({Be16(2), Be16(0), Be16(static_cast<uint16_t>(rows)), Be16(static_cast<uint16_t>(bytes)), Be16(1)}));
      PutItem(&delta, offset(y, c), 2);
      for (int r = y; r < y + rows; ++r) {
        for (int p = 0; p < planes; ++p) {
          for (int k = 0; k < bytes; ++k) {
            delta.push_back(byteOf(to, p, r, c + k));
            done[r * rowBytes + c + k] = true;
          }
        }
      }
      pad(static_cast<size_t>(rows) * planes * bytes);
    }
  }
  Append(&delta, Be16(0));
  return delta;
}

}  // namespace

Bytes FrameDelta(const Movie& movie, const Bytes& from, const Bytes& to, int operation, bool longData) {
  switch (operation) {
    case 3: return ShortDelta(movie, from, to);
    case 0x4A: return GrahamDelta(movie, from, to);
    case 0x64: return ColumnRunDelta(movie, from, to, 4);
    case 0x65: return ColumnRunDelta(movie, from, to, 2);
    case 0x6C: return WordListDelta(movie, from, to, longData);
    default: return VerticalDelta(movie, from, to, operation, longData);
  }
}

}  // namespace anim
