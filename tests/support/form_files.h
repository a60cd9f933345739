// Pages of one picture in every body layout the module reads: FORM ILBM (unpacked, the
// reference), FORM PBM (chunky, unpacked or packed), FORM ACBM (contiguous planes) and FORM
// ILBM with compression 2 (VDAT chunks, every command kind used).
#pragma once

#include <stdint.h>

#include "tests/support/iff_builder.h"

namespace forms {

using iff::Bytes;

enum class Pattern {
  Blocky,  // long vertical runs, so VDAT repeats (also beyond 127 words) and literals alternate
  Noisy,   // no two neighbours alike, so VDAT literals run beyond 128 words
};

struct Picture {
  uint16_t width = 16;
  uint16_t height = 4;
  uint8_t planes = 4;
  Pattern pattern = Pattern::Blocky;
  bool ham = false;     // CAMG 0x800
  bool masked = false;  // masking 1: a mask plane of ones behind the image planes (none in a PBM)
};

// The value of pixel (x, y), below 2^planes.
uint8_t PixelValue(const Picture& picture, int x, int y);

// Pages of the picture, each with a CMAP of 2^planes entries (iff::Cmap).
Bytes IlbmPage(const Picture& picture);
Bytes PbmPage(const Picture& picture, bool packed);
Bytes AcbmPage(const Picture& picture);
Bytes VdatPage(const Picture& picture);

// The data of one VDAT chunk for the column-major words of a plane: counted literals and
// repeats (commands 0 and 1) take turns with the short forms, and one or two commands the
// plane has no room for follow the last word (so that the data words start on an even
// offset), as real writers leave them.
Bytes VdatChunkData(const std::vector<uint16_t>& words);

// The words of plane p of the picture, column by column, top to bottom.
std::vector<uint16_t> PlaneColumns(const Picture& picture, int plane);

// Pages whose colour registers change from line to line, and the colours they must load as.
enum class LineChunk { PchgSmall, PchgBig, Sham, Ctbl };

struct LinePicture {
  Picture picture;       // its pixels are register numbers, or HAM values on a HAM page
  LineChunk chunk = LineChunk::PchgSmall;
  bool huffman = false;  // PCHG: the line data Huffman-coded (compression 1)
  bool packed = false;   // ByteRun1 rows
  bool lace = false;     // CAMG interlace: a SHAM line serves two rows
  int16_t startLine = 0; // PCHG: the row of its first line
  int lines = -1;        // lines of colours the chunk holds; -1: as many as the page needs
  const char* form = "ILBM";  // or "PBM " (chunky rows, packed or not) or "ACBM" (unpacked ABIT)
};

// A register set to a colour (8 bits a channel, as loaded: 4-bit channels c as 17 × c).
struct RegisterChange {
  int reg;
  uint8_t red, green, blue;
};

// The changes of each line of the chunk: PCHG lines change a few registers (some none),
// SHAM and CTBL lines all of registers 0 to 15.
std::vector<std::vector<RegisterChange>> LineChanges(const LinePicture& page);

// The data of the PCHG, SHAM or CTBL chunk, and the page that holds it before its BODY.
Bytes LinePaletteData(const LinePicture& page);
Bytes LinePalettePage(const LinePicture& page);
// A page with that chunk's data in place of the one LinePalettePage writes.
Bytes LinePalettePageWith(const LinePicture& page, const Bytes& chunkData);

// The red, green, blue rows the page must load as, worked out from LineChanges: registers
// from the CMAP, each row's changes in force from that row on; HAM values through the row's
// registers, a modified channel keeping the low bits of the one before.
Bytes LinePaletteRgb(const LinePicture& page);

}  // namespace forms
