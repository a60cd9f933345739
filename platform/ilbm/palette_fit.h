// The depth a saved page gets: an image of at most 256 colours becomes a palette page at
// the smallest depth that holds them, anything else stays 24-bit.
#pragma once

#include <string>

#include "platform/imageio/image_io.h"

struct DepthWish {
  int depth = 0;            // 1 to 8, or 24; 0: the smallest that holds the image
  bool keepDepth = false;   // an ILBM page as input: its depth stays, as it was saved
};

// Turns `image` into what the page holds and sets `depth` (1 to 8: indices, 24: RGB).
// A true-colour image of at most 256 colours becomes a palette image, its palette in order
// of first appearance in raster order; a palette image keeps its indices and palette.
// False and a reason when the wished depth cannot hold the image.
bool FitDepth(Image* image, const DepthWish& wish, int* depth, std::string* error);
// The smallest depth of 1 to 8 bits whose values reach `entries` - 1.
int BitsForEntries(uint32_t entries);
