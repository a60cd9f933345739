// Pages of one picture in every body layout the module reads: FORM ILBM (unpacked, the
// reference), FORM PBM (chunky, unpacked or packed), FORM ACBM (contiguous planes) and FORM
// ILBM with compression 2 (VDAT chunks, every command kind used).
#pragma once

#include <stdint.h>

#include "support/iff_builder.h"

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

}  // namespace forms
