// Colour reduction for ilbm save: an image of more colours than the page may hold becomes a
// palette image of at most that many, by median cut with Floyd-Steinberg dithering
// (Leptonica). Builds without Leptonica (the Windows one) have none.
#pragma once

#include <stdint.h>

#include <string>

#include "platform/imageio/image_io.h"

// Whether this build reduces colours.
bool HaveColourReduction();
// The number of distinct colours `image` shows (a palette image: of the entries it uses).
uint32_t CountColours(const Image& image);
// Makes `image` a palette image of at most `colours` (2 to 256) colours, dithered. Holds the
// whole image once more while it works (4 bytes a pixel). False and a reason on failure, the
// image unchanged.
bool ReduceColours(Image* image, uint32_t colours, std::string* error);
// The library that reduces colours and its version, for --version; empty without one.
std::string ColourReductionLibrary();
