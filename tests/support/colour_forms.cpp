/*
 * Writes true-colour IFF pages whose pixels are computed, not stored. Colour gives the same RGB
 * for the same picture and position, and both the body writers and the Expected functions start
 * from it, so the two sides agree without sharing encoded data. RGB8 and RGBN bodies go through
 * Runs and PutCount, and DCOL pages spread each pixel's bits over planes. DEEP pages are built row
 * by row, and their expected pixels are taken from the row after packing, because TVDC changes
 * values.
 */
#include "tests/support/colour_forms.h"

#include <cstdlib>
#include <functional>

#include "Common/kernels/kernels.h"

namespace colourforms {

using iff::Cat;
using iff::Chunk;
using iff::Group;

namespace {

void Append(Bytes* to, const Bytes& bytes) { to->insert(to->end(), bytes.begin(), bytes.end()); }

// The value a pixel's run is made of, and its run header at a count.
using PixelKey = std::function<uint32_t(int x, int y)>;
using RunHeader = std::function<void(Bytes* body, uint32_t key, uint32_t count, int turn)>;

// Runs over the whole page in pixel order, at most 65535 each.
Bytes Runs(const Picture& picture, const PixelKey& key, const RunHeader& header) {
  Bytes body;
  int turn = 0;
  uint32_t current = 0, count = 0;
  int64_t pixels = static_cast<int64_t>(picture.width) * picture.height;
  for (int64_t i = 0; i < pixels; ++i) {
    uint32_t k = key(static_cast<int>(i % picture.width), static_cast<int>(i / picture.width));
    // The key holds all that a run header stores, so a change in it ends the run, as does the
    // largest count a word can hold: 70000 equal pixels become runs of 65535 and 4465. Row ends
    // play no part.
    if (count > 0 && (k != current || count == 65535)) {
      header(&body, current, count, turn++);
      count = 0;
    }
    current = k;
    ++count;
  }
  if (count > 0) header(&body, current, count, turn);
  return body;
}

// A count after the run's first bytes: inline where it fits (and the turn allows), else a
// count byte, else a count word.
void PutCount(Bytes* body, uint32_t count, uint32_t inlineMost, int turn, uint8_t* inlineField) {
  // The turn makes the writer use longer forms than needed, so that a reader meets them all. With
  // inlineMost 7, a count of 5 goes inline on turns 0 and 2 but as the byte 5 on turn 1; a count
  // of 100 is a byte on turns 0 and 1 but the bytes 0, 0, 100 on turn 2. Inline bits left at zero
  // announce the count byte, and a zero count byte announces the word, so a count must never be 0.
  if (count <= inlineMost && turn % 3 != 1) {
    *inlineField |= static_cast<uint8_t>(count);
    return;
  }
  if (count <= 255 && turn % 3 != 2) {
    body->push_back(static_cast<uint8_t>(count));
    return;
  }
  body->push_back(0);
  body->push_back(static_cast<uint8_t>(count >> 8));
  body->push_back(static_cast<uint8_t>(count));
}

// The mark is part of the run keys, so it cuts runs of one colour: on row 0 at x = 0, 7 and 14, on
// row 1 at x = 5 and 12.
bool GenlockAt(bool genlock, int x, int y) { return genlock && (x + 2 * y) % 7 == 0; }

Bytes Bmhd(const Picture& picture, uint8_t planes, uint8_t compression) {
  return iff::Bmhd(picture.width, picture.height, planes, 0, compression);
}

Bytes Expected(const Picture& picture, const std::function<uint8_t(uint8_t value, int channel)>& scale) {
  Bytes rgb;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      uint8_t c[3];
      Colour(picture, x, y, c);
      for (int k = 0; k < 3; ++k) rgb.push_back(scale(c[k], k));
    }
  }
  return rgb;
}

uint8_t ScaledField(uint8_t channel, int bits) {
  // Half of `most` is added so that the division rounds to nearest. Channel 200 in 5 bits is 25 of
  // 31, and (6375 + 15) / 31 gives 206. `bits` must be 1 to 8, as 0 would divide by zero.
  uint32_t most = (1u << bits) - 1, value = channel >> (8 - bits);
  return static_cast<uint8_t>((value * 255 + most / 2) / most);
}

}  // namespace

void Colour(const Picture& picture, int x, int y, uint8_t rgb[3]) {
  uint32_t h;
  if (picture.runs) {
    // Runs of 1 to 700 pixels along the page, whatever the row ends.
    uint32_t i = static_cast<uint32_t>(y) * picture.width + static_cast<uint32_t>(x);
    // The step never falls and changes at each boundary: pixels 0 to 38 go in threes, 39 stands
    // alone as step 13, 40 to 149 share step 14, and 999 to 1000 jumps from 20 to 31. From 1400
    // on, runs are 700 long, enough to need a count word.
    uint32_t step = i < 40 ? i / 3 : i < 1000 ? 14 + i / 150 : 30 + i / 700;
    h = step * 2654435761u;
  } else {
    h = (static_cast<uint32_t>(x) * 2654435761u) ^ (static_cast<uint32_t>(y) * 40503u);
    h ^= h >> 15;
    h *= 2246822519u;
  }
  rgb[0] = static_cast<uint8_t>(h >> 24);
  rgb[1] = static_cast<uint8_t>(h >> 16);
  rgb[2] = static_cast<uint8_t>(h >> 8);
}

Bytes Rgb8Body(const Picture& picture, bool genlock) {
  PixelKey key = [&](int x, int y) {
    uint8_t c[3];
    Colour(picture, x, y, c);
    return static_cast<uint32_t>(c[0]) << 16 | c[1] << 8 | c[2] | (GenlockAt(genlock, x, y) ? 1u << 24 : 0u);
  };
  return Runs(picture, key, [](Bytes* body, uint32_t k, uint32_t count, int turn) {
    body->push_back(static_cast<uint8_t>(k >> 16));
    body->push_back(static_cast<uint8_t>(k >> 8));
    body->push_back(static_cast<uint8_t>(k));
    // The fourth byte has the genlock mark on top and 7 bits for the count. Colour 10 20 30 (hex),
    // marked, with count 5 is 10 20 30 85 on turn 0, and 10 20 30 80 05 on turn 1.
    body->push_back(k >> 24 ? 0x80 : 0);
    size_t at = body->size() - 1;
    uint8_t field = (*body)[at];
    Bytes rest;
    PutCount(&rest, count, 127, turn, &field);
    (*body)[at] = field;
    Append(body, rest);
  });
}

Bytes RgbnBody(const Picture& picture, bool genlock) {
  PixelKey key = [&](int x, int y) {
    uint8_t c[3];
    Colour(picture, x, y, c);
    return static_cast<uint32_t>(c[0] >> 4) << 12 | (c[1] >> 4) << 8 | (c[2] >> 4) << 4 |
           (GenlockAt(genlock, x, y) ? 8u : 0u);
  };
  return Runs(picture, key, [](Bytes* body, uint32_t k, uint32_t count, int turn) {
    // The low byte holds blue, the genlock bit and 3 count bits, so PutCount must finish it before
    // it is pushed, and longer counts wait in `rest`. Key F810 (hex) with count 5 on turn 0 gives
    // F8 15.
    uint8_t low = static_cast<uint8_t>(k);
    Bytes rest;
    PutCount(&rest, count, 7, turn, &low);
    body->push_back(static_cast<uint8_t>(k >> 8));
    body->push_back(low);
    Append(body, rest);
  });
}

Bytes Rgb8Page(const Picture& picture, bool genlock) {
  return Group("FORM", "RGB8", Cat({Bmhd(picture, 25, 4), Chunk("BODY", Rgb8Body(picture, genlock))}));
}

Bytes RgbnPage(const Picture& picture, bool genlock) {
  return Group("FORM", "RGBN", Cat({Bmhd(picture, 13, 4), Chunk("BODY", RgbnBody(picture, genlock))}));
}

Bytes DcolPage(const Picture& picture, uint8_t red, uint8_t green, uint8_t blue, bool packed) {
  int planes = red + green + blue;
  // Plane rows are rounded up to whole 16-bit words: 16 pixels take 2 bytes, 17 take 4.
  size_t planeRowBytes = ((picture.width + 15u) / 8u) & ~1u;
  Bytes body;
  for (int y = 0; y < picture.height; ++y) {
    Bytes row(planeRowBytes * static_cast<size_t>(planes), 0);
    for (int x = 0; x < picture.width; ++x) {
      uint8_t c[3];
      Colour(picture, x, y, c);
      // Red takes the lowest planes, then green, then blue, each with its lowest bit first. Widths
      // 5, 6, 5 put red in planes 0 to 4, green in 5 to 10 and blue in 11 to 15.
      uint32_t value = static_cast<uint32_t>(c[2] >> (8 - blue)) << (red + green) |
                       static_cast<uint32_t>(c[1] >> (8 - green)) << red | (c[0] >> (8 - red));
      for (int p = 0; p < planes; ++p) {
        if ((value >> p) & 1) row[p * planeRowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
    if (packed) {
      // Each plane row a stream of its own, as EA's writers pack them.
      Bytes out;
      for (int p = 0; p < planes; ++p) {
        // The buffer is larger than the row because data without repeats grows when packed; it is
        // then cut to the length PackByteRun1 returns.
        Bytes packedRow(2 * planeRowBytes + 5);
        packedRow.resize(static_cast<size_t>(PackByteRun1(row.data() + p * planeRowBytes,
                                                          static_cast<int32_t>(planeRowBytes), packedRow.data())));
        Append(&out, packedRow);
      }
      row = out;
    }
    Append(&body, row);
  }
  Bytes dcol = {red, green, blue, 0};
  return Group("FORM", "ILBM", Cat({iff::Bmhd(picture.width, picture.height, static_cast<uint8_t>(planes), 0, packed ? 1 : 0),
                                    Chunk("DCOL", dcol), Chunk("BODY", body)}));
}

Bytes Rgb8Expected(const Picture& picture) {
  return Expected(picture, [](uint8_t value, int) { return value; });
}

Bytes RgbnExpected(const Picture& picture) {
  return Expected(picture, [](uint8_t value, int) { return static_cast<uint8_t>((value >> 4) * 17); });
}

Bytes DcolExpected(const Picture& picture, uint8_t red, uint8_t green, uint8_t blue) {
  const int bits[3] = {red, green, blue};
  return Expected(picture, [&](uint8_t value, int channel) { return ScaledField(value, bits[channel]); });
}

// Indexed by nibble. Entry 0 is never used as a delta, since nibble 0 starts a run, so a value
// cannot be held by a single delta.
const int16_t DeepTvdcTable[16] = {0, 1, 2, 4, 8, 16, 32, 64, 128, -64, -32, -16, -8, -4, -2, -1};

namespace {

uint8_t DeepAlpha(int x, int y) { return static_cast<uint8_t>(x * 37 + y * 11); }

// The element bytes of pixel (x, y) in the writer's order, and its red, green, blue, alpha.
Bytes DeepPixel(const Picture& picture, const std::string& elements, int x, int y) {
  uint8_t c[3];
  Colour(picture, x, y, c);
  Bytes pixel;
  for (char e : elements) {
    switch (e) {
      case 'R': pixel.push_back(c[0]); break;
      case 'G': pixel.push_back(c[1]); break;
      case 'B': pixel.push_back(c[2]); break;
      case 'A': pixel.push_back(DeepAlpha(x, y)); break;
      default: pixel.push_back(static_cast<uint8_t>(x ^ y)); break;
    }
  }
  return pixel;
}

// ByteRun1 over whole pixels of one row: repeats of 2 or more, literals of the rest.
void PackDeepRow(const std::vector<Bytes>& row, Bytes* body) {
  size_t x = 0;
  while (x < row.size()) {
    size_t same = 1;
    while (x + same < row.size() && same < 128 && row[x + same] == row[x]) ++same;
    // A repeat is the byte 1 - same and one pixel, a literal is its length - 1 and its pixels. The
    // row A A B C C packs as FF A, 00 B, FF C: the literal stops before C because a pair begins
    // there. The limit of 128 keeps control byte 80 (hex) from being written.
    if (same >= 2) {
      body->push_back(static_cast<uint8_t>(1 - static_cast<int>(same)));
      Append(body, row[x]);
      x += same;
      continue;
    }
    size_t literal = 1;
    while (x + literal < row.size() && literal < 128 &&
           !(x + literal + 1 < row.size() && row[x + literal] == row[x + literal + 1]))
      ++literal;
    body->push_back(static_cast<uint8_t>(literal - 1));
    for (size_t i = 0; i < literal; ++i) Append(body, row[x + i]);
    x += literal;
  }
}

// The nibble whose delta brings `from` nearest to `to` (0, the run nibble, left out).
int NearestDelta(uint8_t from, uint8_t to) {
  int best = 1, bestMiss = 256;
  for (int n = 1; n < 16; ++n) {
    // The difference is taken modulo 256 and read as signed, so wrapping counts as near: from 250
    // to 4 is +10, and nibble 4 (+8) misses by 2. On a tie the lower nibble stays.
    int miss = std::abs(static_cast<int8_t>(static_cast<uint8_t>(to - static_cast<uint8_t>(from + DeepTvdcTable[n]))));
    if (miss < bestMiss) best = n, bestMiss = miss;
  }
  return best;
}

// TVDC: each element row in turn, from a byte's start, runs of equal targets as a 0 nibble
// and a count; every value written back into `row` as it decodes.
void PackTvdcRow(std::vector<Bytes>* row, size_t elements, Bytes* body) {
  for (size_t e = 0; e < elements; ++e) {
    std::vector<int> nibbles;
    uint8_t value = 0;
    for (size_t x = 0; x < row->size();) {
      uint8_t target = (*row)[x][e];
      // A run repeats the value decoded last, so pixels are compared with `value` and not with
      // each other. Targets 0 0 0 5 start from value 0: nibbles 0 and 2 cover three pixels, nibble
      // 3 (+4) reaches 4, and a pad gives the bytes 02 31. At most 16 pixels fit, as the nibble
      // stores the count less one.
      size_t same = 0;
      while (x + same < row->size() && same < 16 && (*row)[x + same][e] == value) ++same;
      if (same >= 2) {
        nibbles.push_back(0);
        nibbles.push_back(static_cast<int>(same - 1));
        x += same;
        continue;
      }
      int n = NearestDelta(value, target);
      // The next delta starts from the value reached, not from the target, so misses do not add
      // up.
      value = static_cast<uint8_t>(value + DeepTvdcTable[n]);
      (*row)[x][e] = value;
      nibbles.push_back(n);
      ++x;
    }
    if (nibbles.size() & 1) nibbles.push_back(1);  // a pad nibble, never read
    for (size_t i = 0; i < nibbles.size(); i += 2) body->push_back(static_cast<uint8_t>(nibbles[i] << 4 | nibbles[i + 1]));
  }
}

}  // namespace

Bytes DeepBody(const Picture& picture, const std::string& elements, uint16_t compression, Bytes* rgba) {
  Bytes body;
  if (rgba) rgba->clear();
  for (int y = 0; y < picture.height; ++y) {
    std::vector<Bytes> row;
    for (int x = 0; x < picture.width; ++x) row.push_back(DeepPixel(picture, elements, x, y));
    if (compression == 1) {
      PackDeepRow(row, &body);
    } else if (compression == 5) {
      // This must run before the rgba loop below, which reads the values the packer wrote back
      // into `row`.
      PackTvdcRow(&row, elements.size(), &body);
    } else {
      for (const Bytes& pixel : row) Append(&body, pixel);
    }
    if (!rgba) continue;
    for (const Bytes& pixel : row) {
      uint8_t out[4] = {0, 0, 0, 255};
      for (size_t e = 0; e < elements.size(); ++e) {
        // The place of the letter in "RGBA" is also its output slot; other letters take up file
        // bytes but leave no trace in rgba.
        size_t at = std::string("RGBA").find(elements[e]);
        if (at != std::string::npos) out[at] = pixel[e];
      }
      rgba->insert(rgba->end(), out, out + 4);
    }
  }
  return body;
}

Bytes DeepHeaderChunks(const Picture& picture, const std::string& elements, uint16_t compression, uint16_t alphaType) {
  Bytes dpel = iff::Be32(static_cast<uint32_t>(elements.size()));
  for (char e : elements) {
    uint16_t type = e == 'R' ? 1 : e == 'G' ? 2 : e == 'B' ? 3 : e == 'A' ? alphaType : 11;
    Append(&dpel, iff::Cat({iff::Be16(type), iff::Be16(8)}));
  }
  Bytes chunks = iff::Cat({Chunk("DGBL", iff::Cat({iff::Be16(picture.width), iff::Be16(picture.height),
                                                    iff::Be16(compression), Bytes{1, 1}})),
                           Chunk("DPEL", dpel),
                           Chunk("DLOC", iff::Cat({iff::Be16(picture.width), iff::Be16(picture.height), iff::Be16(0),
                                                   iff::Be16(0)}))});
  // Only TVDC data needs the delta table; its negative entries are stored as 16-bit two's
  // complement, -64 as FFC0.
  if (compression == 5) {
    Bytes table;
    for (int16_t d : DeepTvdcTable) Append(&table, iff::Be16(static_cast<uint16_t>(d)));
    chunks = iff::Cat({chunks, Chunk("TVDC", table)});
  }
  return chunks;
}

DeepFile DeepPage(const Picture& picture, const std::string& elements, uint16_t compression, uint16_t alphaType) {
  DeepFile page;
  Bytes body = DeepBody(picture, elements, compression, &page.rgba);
  page.file = Group("FORM", "DEEP", iff::Cat({DeepHeaderChunks(picture, elements, compression, alphaType),
                                              Chunk("DBOD", body)}));
  return page;
}

}  // namespace colourforms
