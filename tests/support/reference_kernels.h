// Kernels written straight from the format's rules, one pixel at a time, for the tests and
// benchmarks to hold the module's own against.
#pragma once

#include <stdint.h>

#include "Common/kernels/kernels.h"

namespace testhost {

// HAM6 (6 planes) or HAM8 (any other count) values of the merged row to red, green, blue
// through the pixel pointers, pixel after pixel; a value naming an entry beyond the palette
// gives black.
void DecodeHamRowByTheRules(const HamPage* page, uint8_t* const* pixels, const uint8_t* mergedRow);

}  // namespace testhost
