// IFF animations (FORM ANIM) as pages: frame N is composed from the first frame's BODY and
// the data of frames 2 to N, each applied to the frame its interleave names (0 meaning 2, as
// double-buffered players draw; the first frame stands in for the frames before it). The
// shared walk (Common/page_rules) finds and judges the frames; here their operations are
// judged and the frames composed.
//
// The module keeps nothing between calls, so frame N is composed afresh from frame 1 each
// time; each frame costs its own data and a copy of the planes. ComposeAnimFrames hands
// every frame of one pass to a caller that wants them all.
#pragma once

#include <stdint.h>

#include "Common/ilbm_records.h"
#include "Common/page_rules.h"

// Whether every frame after the first up to facts->PageNumber can be composed: its
// operation built with its ANHD bits (AnimFrameBuilt), its delta at most two frames back, and no delta on
// a page of more than 8 planes. PageReasonFine or the first frame's reason, that frame's
// facts in *failed (may be null).
PageReason AnimFramesReason(int32_t file, const PageFacts* facts, AnimFrameFacts* failed);

// The compression name of a frame: the first frame's as any page's, a later one's from its
// operation.
void NameAnimFrame(const AnimFrameFacts* frame, char16_t* name);

// One composed frame, handed to the sink: its facts and its planes (plane p at
// p × PlaneRowBytes × Height).
struct AnimFrameView {
  const AnimFrameFacts* Frame;
  const uint8_t* Planes;
};
// A result other than 1 stops the pass and is returned.
typedef int32_t (*AnimFrameSink)(void* context, const AnimFrameView* frame);

// Composes frames 1 to lastFrame (or to the last frame) of the animation that
// ProbeContainer described in `descriptor` (any page of it), giving each to the sink. 1, -3
// (no memory for the planes or a frame's data), -7, -9 (damaged), -16 (an operation not
// built), or the sink's result.
int32_t ComposeAnimFrames(int32_t file, const ImageDescriptor* descriptor, uint32_t lastFrame,
                          AnimFrameSink sink, void* context);

// fltLoad's whole planes of an animation page: frame PageNumber into planes (planeBytes for
// each image plane).
int32_t LoadAnimPlanes(const ImageDescriptor* descriptor, int32_t file, uint8_t* planes, int32_t planeBytes);
