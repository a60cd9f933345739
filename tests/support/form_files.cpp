/*
 * Builds whole IFF pages in memory from a few settings, along with the pixels some of them must
 * load as. PixelValue is the one source of pixels: the chunky pages store its values directly, the
 * planar ones slice them into bits through PlaneRow, and the VDAT pages reorder those bits into
 * word columns. For pages with changing colours, LineChanges is the one source of register
 * changes, read both by the chunk writer and by LinePaletteRgb, so the file and its expected
 * colours agree. Nothing is kept between calls, and equal settings give equal bytes.
 */
#include "tests/support/form_files.h"

#include <algorithm>
#include <array>

#include "Common/TOOLFUNC.h"

namespace forms {

using iff::Be16;
using iff::Cat;
using iff::Chunk;
using iff::Group;

namespace {

void Append(Bytes* to, const Bytes& bytes) { to->insert(to->end(), bytes.begin(), bytes.end()); }

// High byte first, as IFF stores its numbers: 0x1234 becomes 12 34.
void AppendWord(Bytes* to, uint16_t word) {
  to->push_back(static_cast<uint8_t>(word >> 8));
  to->push_back(static_cast<uint8_t>(word));
}

// Plane rows fill whole 16-bit words: width 16 gives 31 / 8 = 3, cut to 2 bytes, and width 17
// gives 32 / 8 = 4.
int PlaneRowBytes(const Picture& picture) { return ((picture.width + 15) / 8) & ~1; }

Bytes PlaneRow(const Picture& picture, int y, int plane) {
  Bytes row(static_cast<size_t>(PlaneRowBytes(picture)), 0);
  for (int x = 0; x < picture.width; ++x) {
    // The leftmost pixel of each eight takes the highest bit. Bits past the width stay 0, since
    // the row starts out zeroed.
    if ((PixelValue(picture, x, y) >> plane) & 1) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  }
  return row;
}

// Writes only the chunks before the body. The compression given here is just a declaration, so the
// caller has to encode its body to match.
Bytes Header(const Picture& picture, uint8_t compression) {
  Bytes header = Cat({iff::Bmhd(picture.width, picture.height, picture.planes, picture.masked ? 1 : 0, compression),
                      iff::Cmap(1 << picture.planes)});
  return picture.ham ? Cat({header, iff::Camg(0x800)}) : header;
}

// The padding bits past the width are ones too, unlike those of an image plane.
Bytes MaskRow(const Picture& picture) { return Bytes(static_cast<size_t>(PlaneRowBytes(picture)), 0xFF); }

}  // namespace

uint8_t PixelValue(const Picture& picture, int x, int y) {
  uint32_t mask = (1u << picture.planes) - 1;
  if (picture.pattern == Pattern::Noisy) {
    // Unsigned products wrap, so the hash is the same everywhere. The shift below folds high bits
    // into the low ones the mask keeps; without it they would depend on the low bits of x and y
    // alone.
    uint32_t h = static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u;
    return static_cast<uint8_t>((h ^ (h >> 13)) & mask);
  }
  // Rows 20 and below of each column are one value: a vertical run longer than 127 words.
  if (y >= 20) return static_cast<uint8_t>((x / 16 + 1) & mask);
  // Blocks three pixels wide and four rows high share a value: at (7, 9) with 4 planes it is (2 *
  // 5 + 2 * 3) & 15 = 0.
  return static_cast<uint8_t>(((x / 3) * 5 + (y / 4) * 3) & mask);
}

// Renders every row first, then walks the words down each 16-pixel column, the order in which a
// VDAT chunk stores a plane.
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

// Splits the words into repeats and literals, collecting command bytes and data words apart
// because the chunk stores all commands before all data. Empty input still yields a count and two
// spare commands.
Bytes VdatChunkData(const std::vector<uint16_t>& words) {
  Bytes commands, data;
  bool counted = false;  // alternates the counted and the short form of each kind
  for (size_t i = 0; i < words.size();) {
    size_t run = 1;
    while (i + run < words.size() && words[i + run] == words[i]) ++run;
    if (run >= 2) {
      // A short repeat is its own command byte, 2 to 127. Longer ones need command 1, whose count
      // goes into the data just before the repeated word: 200 equal words give command 1 and data
      // 200, value.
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
      // A literal stops where two equal words begin, leaving them to the next repeat. For A B C C
      // it grows to two words, then C == C ends it. The last word of the plane has no successor to
      // compare and is taken as well. The limit of 300 still lets literals pass the 128 that the
      // short form can hold.
      while (i + literal < words.size() && literal < 300 &&
             !(i + literal + 1 < words.size() && words[i + literal] == words[i + literal + 1])) {
        ++literal;
      }
      if (literal > 128 || counted) {
        commands.push_back(0);
        AppendWord(&data, static_cast<uint16_t>(literal));
      } else {
        // The short literal is the negated length in one byte: 1 word gives 255, 128 words give
        // 128, so it stays clear of the repeats at 2 to 127.
        commands.push_back(static_cast<uint8_t>(256 - literal));
      }
      for (size_t k = 0; k < literal; ++k) AppendWord(&data, words[i + k]);
      i += literal;
    }
    // Flips after each command of either kind, so a long command forced into the counted form also
    // uses up a turn.
    counted = !counted;
  }
  // Writers keep the data words on even offsets, with a spare command where needed; the
  // spare is never used, as the plane is full before it.
  commands.push_back(0xFF);
  if (commands.size() % 2 == 1) commands.push_back(0xFF);
  // The leading count includes its own two bytes. Three real commands get one spare, so the count
  // is 6 and the data starts at offset 6; two get two spares and the same count.
  return Cat({Be16(static_cast<uint16_t>(commands.size() + 2)), commands, data});
}

// The planes are interleaved row by row, with the mask row following the last plane of each row.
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
  // One byte a pixel, padded with a zero to an even length: width 5 gives 6 bytes.
  size_t rowBytes = (picture.width + 1u) & ~1u;
  for (int y = 0; y < picture.height; ++y) {
    Bytes row(rowBytes, 0);
    for (int x = 0; x < picture.width; ++x) row[x] = PixelValue(picture, x, y);
    if (packed) {
      // The packer writes into a roomy buffer and returns the length used, to which the buffer is
      // then cut. Packing row by row keeps a run from crossing a row end.
      Bytes out(2 * rowBytes + 5);
      out.resize(static_cast<size_t>(PackByteRun1(row.data(), static_cast<int32_t>(rowBytes), out.data())));
      row = out;
    }
    Append(&body, row);
  }
  return Group("FORM", "PBM ", Cat({Header(picture, packed ? 1 : 0), Chunk("BODY", body)}));
}

// Each plane is stored whole before the next one, and the mask follows as one more plane.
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
  // Each plane gets its own VDAT chunk, nested inside BODY, with its own commands and data.
  for (int p = 0; p < picture.planes; ++p) Append(&body, Chunk("VDAT", VdatChunkData(PlaneColumns(picture, p))));
  if (picture.masked) {
    // The mask needs as many words as an image plane. Being all ones, they encode as one repeat.
    std::vector<uint16_t> ones(PlaneColumns(picture, 0).size(), 0xFFFF);
    Append(&body, Chunk("VDAT", VdatChunkData(ones)));
  }
  return Group("FORM", "ILBM", Cat({Header(picture, 2), Chunk("BODY", body)}));
}

namespace {

const char* LineChunkId(LineChunk chunk) {
  switch (chunk) {
    case LineChunk::Sham: return "SHAM";
    case LineChunk::Ctbl: return "CTBL";
    // Both PCHG kinds share this id; a flag word in the chunk data tells them apart.
    default: return "PCHG";
  }
}

bool IsPchg(const LinePicture& page) { return page.chunk == LineChunk::PchgSmall || page.chunk == LineChunk::PchgBig; }

// Rows a line of colours serves.
int RowsPerLine(const LinePicture& page) { return page.chunk == LineChunk::Sham && page.lace ? 2 : 1; }

// A count that was asked for wins, even 0 for a chunk without lines. Otherwise the page's rows are
// covered, rounding up: 5 rows of a laced SHAM page need (5 + 1) / 2 = 3 lines.
int ChunkLines(const LinePicture& page) {
  if (page.lines >= 0) return page.lines;
  int rows = RowsPerLine(page);
  return (page.picture.height + rows - 1) / rows;
}

// Registers that matter: a HAM page's base colours, else every value of the planes.
int RegisterSpan(const LinePicture& page) {
  int span = page.picture.ham ? (page.picture.planes == 6 ? 16 : 64) : 1 << page.picture.planes;
  // Small changes reach registers 0 to 31 only, in two groups of 16.
  if (page.chunk == LineChunk::PchgSmall && span > 32) span = 32;
  return span;
}

// Repeatable noise for the colours. The constant added to b keeps a zero there from cancelling its
// term, and the last product spreads the mixing into the high bits, from which the channels are
// taken.
uint32_t Mix(uint32_t a, uint32_t b) {
  uint32_t h = a * 2654435761u ^ (b + 0x9E3779B9u) * 40503u;
  h ^= h >> 15;
  return h * 2246822519u;
}

}  // namespace

std::vector<std::vector<RegisterChange>> LineChanges(const LinePicture& page) {
  std::vector<std::vector<RegisterChange>> lines(static_cast<size_t>(ChunkLines(page)));
  bool four = page.chunk != LineChunk::PchgBig;
  for (size_t y = 0; y < lines.size(); ++y) {
    int count = IsPchg(page) ? (y % 3 == 1 ? 0 : 1 + static_cast<int>(y * 7 % 4)) : 16;
    for (int j = 0; j < count; ++j) {
      uint32_t h = Mix(static_cast<uint32_t>(y), static_cast<uint32_t>(j));
      int reg = IsPchg(page) ? static_cast<int>((y * 5 + static_cast<size_t>(j) * 11) % static_cast<size_t>(RegisterSpan(page))) : j;
      uint8_t c[3] = {static_cast<uint8_t>(h >> 24), static_cast<uint8_t>(h >> 16), static_cast<uint8_t>(h >> 8)};
      if (four) {
        // Repeats the high four bits in the low ones: 0xA7 becomes 10 * 17 = 0xAA. LinePaletteData
        // can then divide by 17 without loss.
        for (uint8_t& v : c) v = static_cast<uint8_t>((v >> 4) * 17);
      }
      lines[y].push_back({reg, c[0], c[1], c[2]});
    }
  }
  return lines;
}

Bytes LinePaletteData(const LinePicture& page) {
  std::vector<std::vector<RegisterChange>> lines = LineChanges(page);
  // Packs a 4-bit register number over three 4-bit channels: register 5 with AA, 33, FF becomes
  // 0x5A3F.
  auto word = [](const RegisterChange& c, int reg) {
    return static_cast<uint16_t>(reg << 12 | (c.red / 17) << 8 | (c.green / 17) << 4 | c.blue / 17);
  };
  if (!IsPchg(page)) {
    // SHAM data opens with a zero word before the colours; CTBL data starts with them at once.
    Bytes data = page.chunk == LineChunk::Sham ? Be16(0) : Bytes{};
    for (const auto& line : lines) {
      // The position of a word gives its register here, so the top four bits stay 0.
      for (const RegisterChange& c : line) AppendWord(&data, word(c, 0));
    }
    return data;
  }
  bool big = page.chunk == LineChunk::PchgBig;
  // One bit a line, rounded up to whole 32-bit longs: 33 lines take 8 bytes.
  Bytes mask((lines.size() + 31) / 32 * 4, 0), changes;
  // The register limits start crossed, so the first change sets both.
  int changed = 0, most = 0, total = 0, minReg = 255, maxReg = 0;
  for (size_t y = 0; y < lines.size(); ++y) {
    const auto& line = lines[y];
    // An empty line leaves its mask bit 0 and adds nothing to the changes, not even a zero count.
    // It must be skipped before the counters below.
    if (line.empty()) continue;
    mask[y / 8] |= static_cast<uint8_t>(0x80 >> (y % 8));
    ++changed;
    total += static_cast<int>(line.size());
    if (static_cast<int>(line.size()) > most) most = static_cast<int>(line.size());
    for (const RegisterChange& c : line) {
      minReg = std::min(minReg, c.reg);
      maxReg = std::max(maxReg, c.reg);
    }
    if (big) {
      AppendWord(&changes, static_cast<uint16_t>(line.size()));
      for (const RegisterChange& c : line) {
        AppendWord(&changes, static_cast<uint16_t>(c.reg));
        Append(&changes, Bytes{0, c.red, c.blue, c.green});  // alpha, red, blue, green
      }
    } else {
      // Registers 0 to 15 first, then 16 to 31, each group in the line's own order.
      Bytes low, high;
      // Only the low four bits of the number fit in the word; the group supplies the rest.
      // Register 21 goes to the high group as 5.
      for (const RegisterChange& c : line) AppendWord(c.reg < 16 ? &low : &high, word(c, c.reg & 15));
      changes.push_back(static_cast<uint8_t>(low.size() / 2));
      changes.push_back(static_cast<uint8_t>(high.size() / 2));
      Append(&changes, Cat({low, high}));
    }
  }
  Bytes lineData = Cat({mask, changes});
  // Eight words and a long, 20 bytes. A negative start line is stored in two's complement: -3 as
  // 0xFFFD.
  Bytes header = Cat({Be16(page.huffman ? 1 : 0), Be16(big ? 2 : 1), Be16(static_cast<uint16_t>(page.startLine)),
                      Be16(static_cast<uint16_t>(lines.size())), Be16(static_cast<uint16_t>(changed)),
                      Be16(static_cast<uint16_t>(minReg)), Be16(static_cast<uint16_t>(maxReg)),
                      Be16(static_cast<uint16_t>(most)), iff::Be32(static_cast<uint32_t>(total))});
  // The mask and the changes are coded as one stream, while the header stays plain.
  return Cat({header, page.huffman ? iff::PchgHuffman(lineData) : lineData});
}

// Lays out the pixels by the page's form and places the given data before them unchanged, so a
// test can pass data that does not fit the page.
Bytes LinePalettePageWith(const LinePicture& page, const Bytes& chunkData) {
  const Picture& picture = page.picture;
  // A string, so that the comparisons below look at the text and not at pointers.
  const std::string form = page.form;
  auto pack = [&](Bytes row) {
    if (!page.packed) return row;
    Bytes out(2 * row.size() + 5);
    out.resize(static_cast<size_t>(PackByteRun1(row.data(), static_cast<int32_t>(row.size()), out.data())));
    return out;
  };
  Bytes body;
  if (form == "PBM ") {
    for (int y = 0; y < picture.height; ++y) {
      Bytes row((picture.width + 1u) & ~1u, 0);
      for (int x = 0; x < picture.width; ++x) row[static_cast<size_t>(x)] = PixelValue(picture, x, y);
      Append(&body, pack(row));
    }
  } else if (form == "ACBM") {
    for (int p = 0; p < picture.planes; ++p) {
      for (int y = 0; y < picture.height; ++y) Append(&body, PlaneRow(picture, y, p));
    }
  } else {
    for (int y = 0; y < picture.height; ++y) {
      // The mask counts as one more plane, packed like the others when rows are packed.
      for (int p = 0; p < picture.planes + (picture.masked ? 1 : 0); ++p) {
        Append(&body, pack(p < picture.planes ? PlaneRow(picture, y, p) : MaskRow(picture)));
      }
    }
  }
  uint32_t mode = (picture.ham ? 0x800u : 0u) | (page.lace ? 0x4u : 0u);
  Bytes header = Cat({iff::Bmhd(picture.width, picture.height, picture.planes, picture.masked ? 1 : 0, page.packed ? 1 : 0),
                      iff::Cmap(1 << picture.planes)});
  if (mode != 0) header = Cat({header, iff::Camg(mode)});
  return Group("FORM", form, Cat({header, Chunk(LineChunkId(page.chunk), chunkData), Chunk(form == "ACBM" ? "ABIT" : "BODY", body)}));
}

Bytes LinePalettePage(const LinePicture& page) { return LinePalettePageWith(page, LinePaletteData(page)); }

// Decodes the page from its settings without reading the file bytes. The registers carry over from
// row to row, so the rows must be worked through in order.
Bytes LinePaletteRgb(const LinePicture& page) {
  const Picture& picture = page.picture;
  std::vector<std::array<uint8_t, 3>> registers(256, {0, 0, 0});
  Bytes cmap = iff::Cmap(1 << picture.planes);
  for (int i = 0; i < (1 << picture.planes); ++i) {
    // The 8 skips the chunk's id and length, after which the entries are three bytes each.
    for (int c = 0; c < 3; ++c) registers[static_cast<size_t>(i)][static_cast<size_t>(c)] = cmap[8 + 3 * static_cast<size_t>(i) + static_cast<size_t>(c)];
  }
  std::vector<std::vector<RegisterChange>> lines = LineChanges(page);
  auto apply = [&](size_t line) {
    for (const RegisterChange& c : lines[line]) registers[static_cast<size_t>(c.reg)] = {c.red, c.green, c.blue};
  };
  size_t nextLine = 0;
  Bytes rgb;
  for (int y = 0; y < picture.height; ++y) {
    if (IsPchg(page)) {
      for (; nextLine < lines.size() && page.startLine + static_cast<int>(nextLine) <= y; ++nextLine) apply(nextLine);
    } else if (!lines.empty()) {
      // Rows beyond the last line keep its colours. Applying a line again for its second row
      // changes nothing.
      apply(std::min(static_cast<size_t>(y / RowsPerLine(page)), lines.size() - 1));
    }
    // Every row starts from black, so a HAM modification in the first pixel does not build on the
    // row above.
    std::array<uint8_t, 3> previous = {0, 0, 0};
    for (int x = 0; x < picture.width; ++x) {
      uint32_t v = PixelValue(picture, x, y);
      std::array<uint8_t, 3> colour = registers[v];
      if (picture.ham) {
        int dataBits = picture.planes == 6 ? 4 : 6;
        uint32_t data = v & ((1u << dataBits) - 1), control = v >> dataBits;
        colour = control == 0 ? registers[data] : previous;
        // Control 1 modifies blue, 2 red, 3 green.
        size_t channel = control == 1 ? 2 : control == 2 ? 0 : 1;
        if (control != 0) {
          uint32_t low = (1u << (8 - dataBits)) - 1;
          // The data become the high bits and the previous channel keeps the low ones. With 6
          // planes, value 0x1A is control 1 and data 10; a previous blue of 0x57 becomes 0xA7.
          colour[channel] = static_cast<uint8_t>(data << (8 - dataBits) | (previous[channel] & low));
        }
        previous = colour;
      }
      Append(&rgb, Bytes{colour[0], colour[1], colour[2]});
    }
  }
  return rgb;
}

}  // namespace forms
