// The tests' own writer of IFF ANIM files: a first frame as a FORM ILBM, then frames with an
// ANHD and a DLTA (or a BODY for operation 0), each delta made against the frame the
// interleave names, so every frame is known by construction. The same frames also make
// still FORM ILBM pages, the reference a frame must load to.
#pragma once

#include <stdint.h>

#include <vector>

#include "tests/support/iff_builder.h"

namespace anim {

using iff::Bytes;

// The pixel values of one frame, row by row, below 2^planes.
using Pixels = std::vector<uint8_t>;

struct Frame {
  Pixels pixels;
  int operation = 5;       // ignored for the first frame
  bool longData = false;   // operations 7 and 8: long columns (ANHD bits 0x1)
  Bytes cmap;              // CMAP data carried by this frame; empty: none
  uint32_t relTime = 1;    // ANHD reltime, in 1/60 s
};

struct Movie {
  uint16_t width = 16;
  uint16_t height = 8;
  uint8_t planes = 4;
  bool ham = false;
  bool ehb = false;
  uint8_t compression = 1;  // of the first frame's and operation-0 BODYs
  int interleave = 2;       // stored in every ANHD; 0 means 2 as well
  std::vector<Frame> frames;
};

// The frame a delta of frame k (from 0) is made against.
int BaseFrame(const Movie& movie, int k);

// Frames of a small moving picture: a fixed background with a block of a new value moving
// and changing from frame to frame, and one frame equal to its base (a delta of no ops).
Movie MovingPicture(uint16_t width, uint16_t height, uint8_t planes, int frames, int operation,
                    bool longData = false);

// CMAP data of `entries` colours, shifted by `seed` so that palettes differ.
Bytes CmapData(int entries, int seed);

// The file.
Bytes AnimFile(const Movie& movie);

// Frame k as a still FORM ILBM page (unpacked), with the palette in force for that frame
// and the movie's CAMG.
Bytes StillPage(const Movie& movie, int k);

// The planes of a frame, plane after plane, rows of ((width + 15) / 8 & ~1) bytes.
Bytes FramePlanes(const Movie& movie, const Pixels& pixels);

// The DLTA data that turns `from` into `to` (planes as FramePlanes gives them).
Bytes VerticalDelta(const Movie& movie, const Bytes& from, const Bytes& to, int operation, bool longData);

// The DLTA data of any operation the module builds but 0: the vertical deltas (5, 7, 8) as
// VerticalDelta makes them, 3, 'J' (0x4A), 'd' (0x64), 'e' (0x65) and 'l' (0x6C, along the
// rows for longData).
Bytes FrameDelta(const Movie& movie, const Bytes& from, const Bytes& to, int operation, bool longData);

}  // namespace anim
