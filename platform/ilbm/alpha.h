// Transparency of a page, which the module's pixels do not carry: the mask plane of a
// masked page, or the transparent colour of a palette page, read from the file by the
// command itself.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "page_extras.h"
#include "platform/imageio/image_io.h"

struct PageAlpha {
  std::vector<uint8_t> opacity;  // a mask plane: one byte per pixel, row after row (0 clear)
  int transparentIndex = -1;     // a transparent colour: the palette index that is clear
};

// The alpha of the page `extras` describes of the file at `path`, whose pixels the module
// delivers as `kind` (`indexBits` for a palette page): the mask plane's bits as opacity, or
// the transparent colour as the clear index. False, and why, when the mask plane cannot be
// read (the page then stays opaque).
bool ReadPageAlpha(const std::string& path, const PageExtras& extras, ImageKind kind, int indexBits,
                   PageAlpha* alpha, std::string* why);

// For ilbm load: the alpha of page `page`, width × height, of the file at `path` (`name` in
// messages) for an
// output that keeps alpha or not (`outputName` in messages). A mask that cannot be read, and
// alpha the output has no room for (PPM, PGM, PBM), are each told in a note.
void LoadPageAlpha(const std::string& name, const std::string& path, uint32_t page, uint32_t width, uint32_t height,
                   ImageKind kind, int indexBits, bool outputKeepsAlpha, const std::string& outputName,
                   PageAlpha* alpha);
