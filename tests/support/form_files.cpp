#include "support/form_files.h"

#include "Common/TOOLFUNC.h"

namespace forms {

using iff::Be16;
using iff::Cat;
using iff::Chunk;
using iff::Group;

namespace {

void Append(Bytes* to, const Bytes& bytes) { to->insert(to->end(), bytes.begin(), bytes.end()); }

void AppendWord(Bytes* to, uint16_t word) {
  to->push_back(static_cast<uint8_t>(word >> 8));
  to->push_back(static_cast<uint8_t>(word));
}

int PlaneRowBytes(const Picture& picture) { return ((picture.width + 15) / 8) & ~1; }

Bytes PlaneRow(const Picture& picture, int y, int plane) {
  Bytes row(static_cast<size_t>(PlaneRowBytes(picture)), 0);
  for (int x = 0; x < picture.width; ++x) {
    if ((PixelValue(picture, x, y) >> plane) & 1) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  }
  return row;
}

Bytes Header(const Picture& picture, uint8_t compression) {
  Bytes header = Cat({iff::Bmhd(picture.width, picture.height, picture.planes, picture.masked ? 1 : 0, compression),
                      iff::Cmap(1 << picture.planes)});
  return picture.ham ? Cat({header, iff::Camg(0x800)}) : header;
}

Bytes MaskRow(const Picture& picture) { return Bytes(static_cast<size_t>(PlaneRowBytes(picture)), 0xFF); }

}  // namespace

uint8_t PixelValue(const Picture& picture, int x, int y) {
  uint32_t mask = (1u << picture.planes) - 1;
  if (picture.pattern == Pattern::Noisy) {
    uint32_t h = static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u;
    return static_cast<uint8_t>((h ^ (h >> 13)) & mask);
  }
  // Rows 20 and below of each column are one value: a vertical run longer than 127 words.
  if (y >= 20) return static_cast<uint8_t>((x / 16 + 1) & mask);
  return static_cast<uint8_t>(((x / 3) * 5 + (y / 4) * 3) & mask);
}

std::vector<uint16_t> PlaneColumns(const Picture& picture, int plane) {
  std::vector<Bytes> rows;
  for (int y = 0; y < picture.height; ++y) rows.push_back(PlaneRow(picture, y, plane));
  std::vector<uint16_t> words;
  for (int c = 0; c < PlaneRowBytes(picture) / 2; ++c) {
    for (int y = 0; y < picture.height; ++y) {
      words.push_back(static_cast<uint16_t>(rows[y][2 * c] << 8 | rows[y][2 * c + 1]));
    }
  }
  return words;
}

Bytes VdatChunkData(const std::vector<uint16_t>& words) {
  Bytes commands, data;
  bool counted = false;  // alternates the counted and the short form of each kind
  for (size_t i = 0; i < words.size();) {
    size_t run = 1;
    while (i + run < words.size() && words[i + run] == words[i]) ++run;
    if (run >= 2) {
      if (run > 127 || counted) {
        commands.push_back(1);
        AppendWord(&data, static_cast<uint16_t>(run));
      } else {
        commands.push_back(static_cast<uint8_t>(run));
      }
      AppendWord(&data, words[i]);
      i += run;
    } else {
      size_t literal = 1;
      while (i + literal < words.size() && literal < 300 &&
             !(i + literal + 1 < words.size() && words[i + literal] == words[i + literal + 1])) {
        ++literal;
      }
      if (literal > 128 || counted) {
        commands.push_back(0);
        AppendWord(&data, static_cast<uint16_t>(literal));
      } else {
        commands.push_back(static_cast<uint8_t>(256 - literal));
      }
      for (size_t k = 0; k < literal; ++k) AppendWord(&data, words[i + k]);
      i += literal;
    }
    counted = !counted;
  }
  // Writers keep the data words on even offsets, with a spare command where needed; the
  // spare is never used, as the plane is full before it.
  commands.push_back(0xFF);
  if (commands.size() % 2 == 1) commands.push_back(0xFF);
  return Cat({Be16(static_cast<uint16_t>(commands.size() + 2)), commands, data});
}

Bytes IlbmPage(const Picture& picture) {
  Bytes body;
  for (int y = 0; y < picture.height; ++y) {
    for (int p = 0; p < picture.planes; ++p) Append(&body, PlaneRow(picture, y, p));
    if (picture.masked) Append(&body, MaskRow(picture));
  }
  return Group("FORM", "ILBM", Cat({Header(picture, 0), Chunk("BODY", body)}));
}

Bytes PbmPage(const Picture& picture, bool packed) {
  Bytes body;
  size_t rowBytes = (picture.width + 1u) & ~1u;
  for (int y = 0; y < picture.height; ++y) {
    Bytes row(rowBytes, 0);
    for (int x = 0; x < picture.width; ++x) row[x] = PixelValue(picture, x, y);
    if (packed) {
      Bytes out(2 * rowBytes + 5);
      out.resize(static_cast<size_t>(PackByteRun1(row.data(), static_cast<int32_t>(rowBytes), out.data())));
      row = out;
    }
    Append(&body, row);
  }
  return Group("FORM", "PBM ", Cat({Header(picture, packed ? 1 : 0), Chunk("BODY", body)}));
}

Bytes AcbmPage(const Picture& picture) {
  Bytes planes;
  for (int p = 0; p < picture.planes; ++p) {
    for (int y = 0; y < picture.height; ++y) Append(&planes, PlaneRow(picture, y, p));
  }
  for (int y = 0; picture.masked && y < picture.height; ++y) Append(&planes, MaskRow(picture));
  return Group("FORM", "ACBM", Cat({Header(picture, 0), Chunk("ABIT", planes)}));
}

Bytes VdatPage(const Picture& picture) {
  Bytes body;
  for (int p = 0; p < picture.planes; ++p) Append(&body, Chunk("VDAT", VdatChunkData(PlaneColumns(picture, p))));
  if (picture.masked) {
    std::vector<uint16_t> ones(PlaneColumns(picture, 0).size(), 0xFFFF);
    Append(&body, Chunk("VDAT", VdatChunkData(ones)));
  }
  return Group("FORM", "ILBM", Cat({Header(picture, 2), Chunk("BODY", body)}));
}

}  // namespace forms
