// Transparency of a page, which the module's pixels do not carry: the mask plane of a
// masked page, or the transparent colour of a palette page, read from the file by the
// command itself.
#pragma once

#include <stdint.h>

#include <string>

#include "page_extras.h"
#include "platform/ilbm/image_io.h"

// Gives `image`, page `extras` describes of the file at `path`, its alpha: the mask plane's
// bits as opacity, or the transparent colour as the clear palette index. False, and why,
// when the mask plane cannot be read (the image is then left opaque).
bool AddPageAlpha(const std::string& path, const PageExtras& extras, Image* image, std::string* why);

// For ilbm load: the alpha of page `page` of the file at `path` (`name` in messages) into
// `image`, bound for `out`. A mask that cannot be read, and alpha that OUT's format cannot
// hold (PPM), are each told in a note.
void LoadPageAlpha(const std::string& name, const std::string& path, uint32_t page, const std::string& out,
                   Image* image);
