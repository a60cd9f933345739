// What the image readers tell beyond the pixels, and how an input's kind is known from its
// first bytes rather than its name.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "image_io.h"

enum class InputKind {
  Unknown,
  Png,     // the PNG signature
  Netpbm,  // P1 to P7
  Iff,     // FORM, CAT or LIST: an ILBM file for the module to read
};

struct ReadNotes {
  bool alphaDropped = false;  // the image had transparency that the page cannot keep
  const char* format = "";    // "PNG", "PPM", ... for messages
};

InputKind SniffImage(const uint8_t* head, size_t length);
// The kind of the file at `path`; false and the system's reason when it cannot be read.
bool SniffFile(const std::string& path, InputKind* kind, std::string* error);
// PNG, PAM or any PNM form, whatever the name says: the first image of a netpbm stream.
bool ReadImageWithNotes(const std::string& path, Image* image, ReadNotes* notes, std::string* error);
// The image that starts at byte `start` of the file, read whole, as ReadImageWithNotes reads
// the first; `*next` is where a further image of a netpbm stream starts, 0 when none follows.
bool ReadImageAt(const std::string& path, uint64_t start, Image* image, ReadNotes* notes, uint64_t* next,
                 std::string* error);

// An image read a row at a time, as often as the reader asks: raw PNM and PAM, and PNG where
// libpng reads it, hold a row at a time; plain PNM, interlaced PNG and the stb-based PNG
// reader take the image whole, once. A netpbm stream (several PNM or PAM images one after
// the other, as netpbm writes them) is read an image at a time, each from where it starts.
struct ImageRows;

// Opens the image that starts at byte `start` of `path` (0: the file's first; further images
// of a netpbm stream start where NextImageStart says), by content. `shape` gets the size,
// kind, index bits and palette (of a palette PNG: PLTE as it stands, before the rows show
// which indices are used); no pixels. Null and a reason on failure.
ImageRows* OpenImageRows(const std::string& path, uint64_t start, Image* shape, std::string* error);
// The next row, top first: one index per byte (Indexed) or red, green, blue bytes (Rgb).
// After the last row it starts again at the top.
bool NextImageRow(ImageRows* rows, uint8_t* row, std::string* error);
// Starts again at the top row.
bool RewindImageRows(ImageRows* rows, std::string* error);
// What the rows read so far told beyond the pixels (transparency dropped) and the format.
const ReadNotes& ImageRowNotes(const ImageRows* rows);
// Where the next image of a netpbm stream starts behind this one; 0 when none follows.
uint64_t NextImageStart(const ImageRows* rows);
void CloseImageRows(ImageRows* rows);
