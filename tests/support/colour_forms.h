// True-colour pages built byte by byte: FORM RGB8 and FORM RGBN (whole-page runs) and FORM
// ILBM with a DCOL chunk (bit fields of red, green and blue in the planes), with the colours
// each must load as.
#pragma once

#include <stdint.h>

#include <string>

#include "tests/support/iff_builder.h"

namespace colourforms {

using iff::Bytes;

struct Picture {
  uint16_t width = 16;
  uint16_t height = 4;
  bool runs = true;  // long runs of one colour, crossing rows (else no two neighbours alike)
};

// The 8-bit colour of pixel (x, y): red, green, blue.
void Colour(const Picture& picture, int x, int y, uint8_t rgb[3]);

// RGB8: every pixel's colour, runs counted inline, by a count byte and by a count word in
// turn; `genlock` sets the genlock bit on some runs. RGBN: the top 4 bits of each channel.
Bytes Rgb8Page(const Picture& picture, bool genlock = true);
Bytes RgbnPage(const Picture& picture, bool genlock = true);
// The BODY data alone, for damaged variants.
Bytes Rgb8Body(const Picture& picture, bool genlock = true);
Bytes RgbnBody(const Picture& picture, bool genlock = true);

// A FORM ILBM of red + green + blue planes with a DCOL chunk naming the field widths; each
// field holds the top bits of its channel. Unpacked, or ByteRun1 when packed.
Bytes DcolPage(const Picture& picture, uint8_t red, uint8_t green, uint8_t blue, bool packed);

// The RGB rows a page must load as: RGBN channels c of 4 bits as 17 × c, DCOL fields v of b
// bits as round(255 × v / (2^b − 1)).
Bytes Rgb8Expected(const Picture& picture);
Bytes RgbnExpected(const Picture& picture);
Bytes DcolExpected(const Picture& picture, uint8_t red, uint8_t green, uint8_t blue);

// FORM DEEP: 8-bit elements in the order `elements` names them (letters R, G, B, A, and x
// for an element of another type; `alphaType` is the type A is written with, 4 or 17),
// unpacked (compression 0), ByteRun1 over pixels (1, runs within rows) or TVDC (5,
// nibble deltas through the table DeepTvdcTable). The pixel colours are Colour's, the
// alpha (x * 37 + y * 11) mod 256. TVDC keeps what its deltas can reach: `rgba` holds
// what the file decodes to, red, green, blue and alpha (255 where the pixel has none).
struct DeepFile {
  Bytes file;
  Bytes rgba;
};
DeepFile DeepPage(const Picture& picture, const std::string& elements, uint16_t compression, uint16_t alphaType = 4);
// The delta table the writer's TVDC pages carry.
extern const int16_t DeepTvdcTable[16];
// The DBOD data of a page DeepPage writes, and the chunks of its FORM before it.
Bytes DeepBody(const Picture& picture, const std::string& elements, uint16_t compression, Bytes* rgba = nullptr);
Bytes DeepHeaderChunks(const Picture& picture, const std::string& elements, uint16_t compression, uint16_t alphaType = 4);

}  // namespace colourforms
