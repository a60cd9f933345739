// Every frame of an animation in one pass, each delivered row by row as fltLoad delivers a
// page, for a program beside the module that wants them all (the ilbm command): loading the
// frames one by one through fltLoad composes the frames before each one again. With the
// page facts of Common/page_rules this is all of the module's animation code such a program
// uses.
#pragma once

#include <stdint.h>

#include "Common/ilbm_records.h"
#include "Common/page_rules.h"

struct AnimFrameRows {
  void* Context;
  // Before a frame's rows: the frame's facts (its number, operation and timing), the page's
  // description (size, depth, colour order, row order), and the palette in force (entries
  // blue, green, red, 0; null and 0 where the rows carry their colours, as for HAM and deep
  // pages).
  int32_t (*BeginFrame)(void* context, const AnimFrameFacts* frame, const ImageDescriptor* page,
                        const uint8_t* palette, int32_t paletteCount);
  // One row, in the format of fltLoad's rows; valid during the call only.
  int32_t (*Row)(void* context, const uint8_t* row, int32_t rowIndex);
  // After the frame's last row.
  int32_t (*EndFrame)(void* context, const AnimFrameFacts* frame);
};

// Opens the file through the kernel and delivers every frame of the animation it holds. 1,
// -1 or -3 (no memory), -9 (not an animation, or damaged), -10 (cannot open), -16, or the
// first result of a callback other than 1.
int32_t LoadAnimFrames(const void* fileName, const AnimFrameRows* rows);

// Why the frames up to facts->PageNumber of the animation open as kernel handle `file` (its
// facts from FindPage) cannot be composed though the walk found them fine: the first frame
// whose operation the module does not decode, whose delta reaches more than two frames
// back, or that is a delta on a page of more than 8 planes. PageReasonFine when every one
// can; that frame's facts in *failed.
PageReason AnimFrameRefusal(int32_t file, const PageFacts* facts, AnimFrameFacts* failed);
