// Transparency of a page, which the module's pixels do not carry: the mask plane of a
// masked page, streamed row by row beside the module's rows, or the transparent colour of a
// palette page.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "filter/mask_rows.h"
#include "page_extras.h"
#include "platform/imageio/image_io.h"

struct PageAlpha {
  bool maskRows = false;     // the page's mask plane gives every row's opacity
  int transparentIndex = -1; // a transparent colour: the palette index that is clear
  int32_t file = -1;         // kernel handle the mask rows are read from
  MaskRows mask{};
  std::vector<uint8_t> row;  // one row's opacity, one byte per pixel (0 clear)
  // A damaged page shown as far as it goes: the mask rows before the first that cannot be
  // read, opaque rows behind them.
  bool readableOnly = false;
};

// For ilbm load: the alpha of the page `extras` describe (the walk's view of it), width ×
// height, of the file at `path` (`name` in messages), whose pixels the module delivers as
// `kind` (`indexBits` for a palette page), for an output that keeps alpha or not
// (`outputName` in messages). A mask that cannot be read, and alpha the output has no room
// for (PPM, PGM, PBM), are each told in a note. With `readableOnly`, a mask whose rows end
// early gives the rows it has (ilbm load --partial).
void LoadPageAlpha(const std::string& name, const std::string& path, const PageExtras& extras, uint32_t width,
                   uint32_t height, ImageKind kind, int indexBits, bool outputKeepsAlpha,
                   const std::string& outputName, PageAlpha* alpha, bool readableOnly = false);
// The next row's opacity (alpha->row), in order from the top; false, and why, when the mask
// row cannot be read.
bool NextAlphaRow(PageAlpha* alpha, std::string* why);
// Closes what LoadPageAlpha opened.
void EndPageAlpha(PageAlpha* alpha);
