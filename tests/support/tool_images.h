// Images of the ilbm command's own kind, made up for its tests: palette images whose last
// index is used (so their palette cannot shrink on reading), true-colour noise, and the
// colours of either as red, green, blue bytes.
#pragma once

#include <stdint.h>

#include "platform/imageio/image_io.h"
#include "support/test_host.h"

namespace testhost {

Image MakeIndexed(uint32_t width, uint32_t height, int bits, uint32_t entries, uint32_t seed);
Image MakeRgb(uint32_t width, uint32_t height, uint32_t seed);
Bytes ColoursOf(const Image& image);

}  // namespace testhost
