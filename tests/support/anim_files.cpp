#include "tests/support/anim_files.h"

#include <algorithm>

#include "Common/kernels/kernels.h"
#include "tests/support/anim_runs.h"

namespace anim {

using iff::Be16;
using iff::Be32;
using iff::Cat;
using iff::Chunk;
using iff::Group;

namespace {

// The ops of one column: skips over unchanged rows, "same" runs of three or more equal
// values, "unique" runs otherwise; each run within the op's limits.
struct ColumnOps {
  std::vector<uint32_t> ops;     // the op stream (count, ops, same counts)
  std::vector<uint32_t> values;  // the values, in order of use
};

ColumnOps EncodeColumn(const std::vector<uint32_t>& from, const std::vector<uint32_t>& to, uint32_t opLimit) {
  ColumnOps column;
  std::vector<uint32_t> ops;
  size_t y = 0;
  for (const Run& run : Runs(from, to, static_cast<int>(opLimit))) {
    for (size_t skip = static_cast<size_t>(run.first) - y; skip > 0;) {
      size_t op = std::min<size_t>(skip, opLimit);
      ops.push_back(static_cast<uint32_t>(op));
      skip -= op;
    }
    if (run.same) {
      ops.push_back(0);
      ops.push_back(static_cast<uint32_t>(run.count));
      column.values.push_back(to[static_cast<size_t>(run.first)]);
    } else {
      ops.push_back((opLimit + 1) | static_cast<uint32_t>(run.count));
      column.values.insert(column.values.end(), to.begin() + run.first, to.begin() + run.first + run.count);
    }
    y = static_cast<size_t>(run.first + run.count);
  }
  // Unchanged rows at the end need no op; where one skip cannot pass them all, the skips
  // before the last are written still.
  for (size_t skip = to.size() - y; skip > opLimit; skip -= opLimit) ops.push_back(opLimit);
  // The count of ops, then the ops; a "same" op is followed by its count.
  uint32_t count = 0;
  for (size_t i = 0; i < ops.size(); ++i, ++count) {
    if (ops[i] == 0) ++i;
  }
  column.ops.push_back(count);
  column.ops.insert(column.ops.end(), ops.begin(), ops.end());
  return column;
}

uint8_t PixelOf(const Movie& movie, int x, int y, int k) {
  uint32_t mask = (1u << movie.planes) - 1;
  uint32_t v = static_cast<uint32_t>((x / 3) * 5 + (y / 2) * 3) & mask;
  // A block of 5 × 7 pixels moving right and down, of a value that changes every frame.
  int bx = (k * 3) % (movie.width > 5 ? movie.width - 4 : 1);
  int by = (k * 2) % (movie.height > 7 ? movie.height - 6 : 1);
  if (x >= bx && x < bx + 5 && y >= by && y < by + 7) v = static_cast<uint32_t>(k * 7 + 1) & mask;
  // A row that flickers, so that short unique runs and long same runs alternate.
  if (y == movie.height / 2 && k % 2 == 1) v = static_cast<uint32_t>(x * 11 + k) & mask;
  return static_cast<uint8_t>(v);
}

Bytes Body(const Movie& movie, const Bytes& planes, uint8_t compression) {
  int rowBytes = RowBytes(movie);
  size_t planeBytes = static_cast<size_t>(rowBytes) * movie.height;
  Bytes body;
  for (int y = 0; y < movie.height; ++y) {
    for (int p = 0; p < movie.planes; ++p) {
      Bytes row(planes.begin() + p * planeBytes + y * rowBytes, planes.begin() + p * planeBytes + (y + 1) * rowBytes);
      if (compression == 0) {
        Append(&body, row);
      } else {
        Bytes packed(2 * row.size() + 5);
        packed.resize(static_cast<size_t>(PackByteRun1(row.data(), static_cast<int32_t>(row.size()), packed.data())));
        Append(&body, packed);
      }
    }
  }
  return body;
}

// The palette in force for frame k: the last CMAP of frames 0..k.
Bytes CmapInForce(const Movie& movie, int k) {
  for (int i = k; i >= 0; --i) {
    if (!movie.frames[i].cmap.empty()) return movie.frames[i].cmap;
  }
  return {};
}

uint32_t Camg(const Movie& movie) { return movie.ham ? 0x800 : movie.ehb ? 0x80 : 0; }

Bytes Anhd(const Movie& movie, const Frame& frame) {
  uint32_t bits = frame.longData ? 1 : 0;
  return Chunk("ANHD", Cat({Bytes{static_cast<uint8_t>(frame.operation), 0}, Be16(movie.width), Be16(movie.height),
                            Be16(0), Be16(0), Be32(0), Be32(frame.relTime),
                            Bytes{static_cast<uint8_t>(movie.interleave), 0}, Be32(bits), Bytes(16, 0)}));
}

}  // namespace

int BaseFrame(const Movie& movie, int k) {
  int back = movie.interleave == 0 ? 2 : movie.interleave;
  return k - back < 0 ? 0 : k - back;
}

Bytes CmapData(int entries, int seed) {
  Bytes data;
  for (int i = 0; i < entries; ++i) {
    data.push_back(static_cast<uint8_t>(i * 16 + seed * 5));
    data.push_back(static_cast<uint8_t>(255 - i * 8 - seed * 3));
    data.push_back(static_cast<uint8_t>(i * 37 + seed * 29));
  }
  return data;
}

Movie MovingPicture(uint16_t width, uint16_t height, uint8_t planes, int frames, int operation, bool longData) {
  Movie movie;
  movie.width = width;
  movie.height = height;
  movie.planes = planes;
  for (int k = 0; k < frames; ++k) {
    Frame frame;
    frame.operation = operation;
    frame.longData = longData;
    frame.relTime = static_cast<uint32_t>(1 + k % 3);
    // Frame 3 repeats its base: a delta whose columns have no ops.
    int shown = k == 3 ? BaseFrame(movie, 3) : k;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) frame.pixels.push_back(PixelOf(movie, x, y, shown));
    }
    movie.frames.push_back(frame);
  }
  if (planes <= 8) movie.frames[0].cmap = CmapData(1 << planes, 0);
  return movie;
}

Bytes FramePlanes(const Movie& movie, const Pixels& pixels) {
  int rowBytes = RowBytes(movie);
  size_t planeBytes = static_cast<size_t>(rowBytes) * movie.height;
  Bytes planes(planeBytes * movie.planes, 0);
  for (int y = 0; y < movie.height; ++y) {
    for (int x = 0; x < movie.width; ++x) {
      uint8_t v = pixels[static_cast<size_t>(y) * movie.width + x];
      for (int p = 0; p < movie.planes; ++p) {
        if ((v >> p) & 1) planes[p * planeBytes + y * rowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
  }
  return planes;
}

Bytes VerticalDelta(const Movie& movie, const Bytes& from, const Bytes& to, int operation, bool longData) {
  int rowBytes = RowBytes(movie);
  size_t planeBytes = static_cast<size_t>(rowBytes) * movie.height;
  int item = operation == 5 ? 1 : longData ? 4 : 2;
  int opWidth = operation == 8 ? item : 1;
  uint32_t opLimit = opWidth == 1 ? 127 : opWidth == 2 ? 0x7FFF : 0x7FFFFFFF;
  int columns = (rowBytes + item - 1) / item;
  bool separate = operation == 7;
  Bytes table(64, 0);  // 16 pointers: 8 planes (and 8 value streams for operation 7)
  Bytes streams;
  // The pointer tables name 8 planes.
  for (int p = 0; p < movie.planes && p < 8; ++p) {
    Bytes opBytes, valueBytes;
    bool changed = false;
    Bytes fromPlane(from.begin() + p * planeBytes, from.begin() + (p + 1) * planeBytes);
    Bytes toPlane(to.begin() + p * planeBytes, to.begin() + (p + 1) * planeBytes);
    for (int c = 0; c < columns; ++c) {
      std::vector<uint32_t> a, b;
      for (int y = 0; y < movie.height; ++y) {
        a.push_back(ItemAt(fromPlane.data(), rowBytes, y, c * item, item));
        b.push_back(ItemAt(toPlane.data(), rowBytes, y, c * item, item));
      }
      ColumnOps column = EncodeColumn(a, b, opLimit);
      if (column.ops.size() > 1) changed = true;
      if (separate) {
        for (uint32_t op : column.ops) PutItem(&opBytes, op, 1);
        for (uint32_t v : column.values) PutItem(&valueBytes, v, item);
      } else {
        // Ops and values interleaved as the decoder takes them.
        size_t v = 0;
        PutItem(&opBytes, column.ops[0], opWidth);
        for (size_t i = 1; i < column.ops.size(); ++i) {
          uint32_t op = column.ops[i];
          PutItem(&opBytes, op, opWidth);
          if (op == 0) {
            PutItem(&opBytes, column.ops[++i], opWidth);
            PutItem(&opBytes, column.values[v++], item);
          } else if (op > opLimit) {
            for (uint32_t n = 0; n < (op & opLimit); ++n) PutItem(&opBytes, column.values[v++], item);
          }
        }
      }
    }
    if (!changed) continue;  // pointer 0: the plane stays
    Bytes at = Be32(static_cast<uint32_t>(64 + streams.size()));
    std::copy(at.begin(), at.end(), table.begin() + 4 * p);
    Append(&streams, opBytes);
    if (separate) {
      Bytes valuesAt = Be32(static_cast<uint32_t>(64 + streams.size()));
      std::copy(valuesAt.begin(), valuesAt.end(), table.begin() + 32 + 4 * p);
      Append(&streams, valueBytes);
    }
  }
  // FFmpeg takes a column of operation 8 in words only while two more bytes follow it; real
  // writers leave such bytes, and the module reads the delta either way.
  if (operation == 8 && !longData) streams.resize(streams.size() + 2, 0);
  return Cat({table, streams});
}

Bytes AnimFile(const Movie& movie) {
  Bytes first = iff::Bmhd(movie.width, movie.height, movie.planes, 0, movie.compression);
  std::vector<Bytes> planes;
  for (const Frame& frame : movie.frames) planes.push_back(FramePlanes(movie, frame.pixels));
  if (!movie.frames[0].cmap.empty()) Append(&first, Chunk("CMAP", movie.frames[0].cmap));
  if (Camg(movie)) Append(&first, iff::Camg(Camg(movie)));
  Append(&first, Chunk("BODY", Body(movie, planes[0], movie.compression)));
  Bytes members = Group("FORM", "ILBM", first);
  for (size_t k = 1; k < movie.frames.size(); ++k) {
    const Frame& frame = movie.frames[k];
    Bytes chunks = Anhd(movie, frame);
    if (!frame.cmap.empty()) Append(&chunks, Chunk("CMAP", frame.cmap));
    if (frame.operation == 0) {
      Append(&chunks, Chunk("BODY", Body(movie, planes[k], movie.compression)));
    } else {
      const Bytes& base = planes[static_cast<size_t>(BaseFrame(movie, static_cast<int>(k)))];
      Append(&chunks, Chunk("DLTA", FrameDelta(movie, base, planes[k], frame.operation, frame.longData)));
    }
    Append(&members, Group("FORM", "ILBM", chunks));
  }
  return Group("FORM", "ANIM", members);
}

Bytes StillPage(const Movie& movie, int k) {
  Bytes chunks = iff::Bmhd(movie.width, movie.height, movie.planes, 0, 0);
  Bytes cmap = CmapInForce(movie, k);
  if (!cmap.empty()) Append(&chunks, Chunk("CMAP", cmap));
  if (Camg(movie)) Append(&chunks, iff::Camg(Camg(movie)));
  Append(&chunks, Chunk("BODY", Body(movie, FramePlanes(movie, movie.frames[k].pixels), 0)));
  return Group("FORM", "ILBM", chunks);
}

}  // namespace anim
