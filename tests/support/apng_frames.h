// Animated PNGs taken apart for the tests: every chunk's CRC and every sequence number
// checked, each frame's control fields, and each frame made a still PNG of its own (the
// file's header chunks, the frame's data as IDAT) for a plain PNG reader to decode.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tests/support/test_host.h"

namespace testhost {

struct ApngFrame {
  uint32_t width = 0, height = 0, x = 0, y = 0;
  uint16_t delayNum = 0, delayDen = 0;
  uint8_t dispose = 0, blend = 0;
  bool isDefaultImage = false;  // its data is the file's IDAT
  Bytes still;
};

struct ApngFile {
  uint32_t frameCount = 0;  // as acTL says
  uint32_t plays = 0;
  std::vector<ApngFrame> frames;
};

// False and a reason when the file is no well-formed animated PNG.
bool ReadApngFrames(const Bytes& file, ApngFile* apng, std::string* error);

}  // namespace testhost
