#include "support/colour_forms.h"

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
  uint32_t most = (1u << bits) - 1, value = channel >> (8 - bits);
  return static_cast<uint8_t>((value * 255 + most / 2) / most);
}

}  // namespace

void Colour(const Picture& picture, int x, int y, uint8_t rgb[3]) {
  uint32_t h;
  if (picture.runs) {
    // Runs of 1 to 700 pixels along the page, whatever the row ends.
    uint32_t i = static_cast<uint32_t>(y) * picture.width + static_cast<uint32_t>(x);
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
  size_t planeRowBytes = ((picture.width + 15u) / 8u) & ~1u;
  Bytes body;
  for (int y = 0; y < picture.height; ++y) {
    Bytes row(planeRowBytes * static_cast<size_t>(planes), 0);
    for (int x = 0; x < picture.width; ++x) {
      uint8_t c[3];
      Colour(picture, x, y, c);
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

}  // namespace colourforms
