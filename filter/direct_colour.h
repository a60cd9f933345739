// Direct-colour pages (a DCOL chunk): the planes of a pixel hold bit fields of red, green
// and blue, red in the lowest planes (plane 0 its lowest bit), green above it, blue in the
// highest, as a 24-plane page holds its 8-bit channels. Each field is scaled to 8 bits.
#pragma once

#include <stdint.h>

// Whether the fields fill the planes is a page rule (DirectColourFits, Common/page_rules.h).

// One row of `width` pixels from the plane rows (plane p at planeRows[p]) into `row` as
// blue, green, red; a field value v of b bits becomes round(255 × v / (2^b − 1)).
void DecodeDirectColourRow(const uint8_t bits[3], uint8_t* const* planeRows, int32_t width, uint8_t* row);
