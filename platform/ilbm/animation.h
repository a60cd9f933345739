// IFF animations (FORM ANIM) as the command sees them: the module describes and loads their
// frames as pages (fltInfo, fltLoad); every frame of a file at once comes from one pass of
// the module's frame composer (filter/anim_rows.h), linked in, here handed frame by frame to
// whatever writes them (ilbm load --all writes each as an image of its own).
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "Common/page_rules.h"
#include "host/records.h"

// The file is a regular file that begins with a FORM of type ANIM (damaged or not).
bool IsAnimationFile(const std::string& path);

// One frame as the module composed it, valid during the call that hands it over.
struct ComposedFrame {
  const AnimFrameFacts* facts;   // number, operation, interleave; RelTime: 1/60 s after the
                                 // frame before that this one is shown (AbsTime: after the first)
  const FileInfo* info;          // the page's description; PageNumber the frame's number
  const BitmapDescriptor* bitmap;  // colour and row order, and for 1 to 8 bits the palette
                                   // in force (AttachedPalette, blue, green, red, 0)
  const uint8_t* rows;           // Height rows of rowBytes, in the format of fltLoad's rows
  size_t rowBytes;
};

// Hands every frame of the animation at `path`, described by `first` (fltInfo of page 1), to
// `write` in order, in one pass: frame N is not composed again for each later one. `write`
// returns an exit status; one that fails ends the pass. ExitSuccess, `write`'s failure, or
// the module's failure (*failedFrame: the frame it could not compose, 0 when none is to
// blame; *result: its result code).
int ForEachComposedFrame(const std::string& path, const FileInfo& first,
                         const std::function<int(const ComposedFrame&)>& write, uint32_t* failedFrame,
                         int32_t* result);
