// FORM RGB8 and FORM RGBN, the true-colour pictures of 3D renderers: the BODY is one stream
// of runs over the whole page, left to right and top to bottom, a run crossing row ends as
// it likes. An RGB8 run is 3 bytes of red, green and blue and a byte of a genlock bit (bit 7)
// and a count (bits 0-6); an RGBN run is a big-endian word of 4 bits each of red, green and
// blue, a genlock bit (bit 3) and a count (bits 0-2). A count of 0 is followed by a count
// byte, and a count byte of 0 by a big-endian count word.
#pragma once

#include <stdint.h>

#include "Common/ilbm_records.h"

// Starts the page's runs (the run fields of the header state): the BODY holds its
// BodySize bytes from the file's current position.
void StartColourRuns(IlbmHeaderState* state);

// One row of `width` pixels into `row` as blue, green, red, through the load's read-ahead;
// rgbn chooses the 12-bit runs (a 4-bit channel c becomes 17 × c). The run in progress is
// carried in the header state to the next row. Where `opacity` is not null it receives a
// byte a pixel: 0 where the genlock bit is set (the pixel shows the video behind the
// picture), 255 elsewhere. ResultSuccess, ResultNoWorkMemory (no
// read-ahead buffer), ResultReadFailed, or ResultBadFile when the BODY ends, or a count of 0
// ends the runs, before the page is full.
int32_t DecodeColourRunRow(IlbmHeaderState* state, int32_t file, bool rgbn, uint8_t* row, int32_t width,
                           uint8_t* opacity = nullptr);
