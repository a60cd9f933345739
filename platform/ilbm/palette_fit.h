// The depth a saved page gets: an image of at most 256 colours becomes a palette page at
// the smallest depth that holds them, anything else stays 24-bit.
#pragma once

#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "platform/imageio/image_io.h"
#include "platform/imageio/image_read.h"

struct DepthWish {
  int depth = 0;            // 1 to 8, or 24; 0: the smallest that holds the image
  bool keepDepth = false;   // an ILBM page as input: its depth stays, as it was saved
};

// Turns `image` into what the page holds and sets `depth` (1 to 8: indices, 24: RGB).
// A true-colour image of at most 256 colours becomes a palette image, its palette in order
// of first appearance in raster order; a palette image keeps its indices and palette.
// False and a reason when the wished depth cannot hold the image.
bool FitDepth(Image* image, const DepthWish& wish, int* depth, std::string* error);
// The smallest depth of 1 to 8 bits whose values reach `entries` - 1.
int BitsForEntries(uint32_t entries);

// The same choice for an image read row by row (PNG, PAM, PNM): a first pass over the rows
// learns what FitDepth learns from the pixels, and a second maps each row as it is saved.
struct RowFit {
  ImageKind from = ImageKind::Rgb;  // the rows as read
  ImageKind to = ImageKind::Rgb;    // the rows as saved
  std::vector<Rgb> palette;         // Indexed rows saved as RGB: their colours
  std::unordered_map<uint32_t, uint8_t> indexOf;  // RGB rows saved as indices: each colour's
};

// Reads every row of `rows` once and leaves it at the top again. `shape` (as OpenImageRows
// gave it) becomes what the page holds, as FitDepth makes `image`, and `fit` how a row gets
// there. With `reduceTo` (not 0), an image of more colours than that sets `*reduce` and
// chooses nothing: the colour reduction takes the image whole. False and a reason when a
// row cannot be read or the wished depth cannot hold it.
bool FitRowsDepth(ImageRows* rows, Image* shape, const DepthWish& wish, uint32_t reduceTo, int* depth, RowFit* fit,
                  bool* reduce, std::string* error);
// The same choice for a page whose pixels are not held (an ILBM page decoded again as it
// is saved), keeping its depth as FitDepth does with `keepDepth`: `shape` a palette image
// whose largest index is `maxIndex`, or a true-colour one, which stays so.
bool FitShapeDepth(Image* shape, uint8_t maxIndex, const DepthWish& wish, int* depth, RowFit* fit, std::string* error);
// One row as read (`width` pixels) made into the page's: indices, or red, green, blue bytes.
void FitRow(const RowFit& fit, const uint8_t* in, uint32_t width, uint8_t* out);
