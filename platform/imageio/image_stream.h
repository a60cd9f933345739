// Writing an image row by row as it is decoded, with no whole-image buffer: PNG (its framing
// written here and its data deflated by zlib in slices, the same on every build), PAM, PPM,
// PGM and PBM, and PNM as the smallest of the last three that holds the page exactly.
#pragma once

#include <stdint.h>

#include <cstdio>
#include <string>
#include <vector>

#include "image_io.h"

// Apng: an animated PNG of many frames, written through OpenAnimatedPng.
enum class ImageFormat { Png, Pam, Ppm, Pgm, Pbm, Pnm, Apng };

// By the file name's extension (.png, .pam, .ppm, .pgm, .pbm, .pnm, .apng); false and a
// reason for any other name, or for PNG where this build does not write it.
bool FormatFromName(const std::string& name, ImageFormat* format, std::string* error);
// By a --format word (png, pam, ppm, pgm, pbm, pnm, apng).
bool FormatFromWord(const std::string& word, ImageFormat* format, std::string* error);

struct StreamLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  ImageKind kind = ImageKind::Rgb;
  int indexBits = 8;         // Indexed: 1 to 8
  std::vector<Rgb> palette;  // Indexed: the colours; indices past its end show as black
  // Indexed PNG: the PLTE entries written, at least one past the largest index in the rows;
  // 0 for every entry an index of indexBits can reach.
  uint32_t paletteEntries = 0;
  // Transparency, kept by PNG and PAM (the other forms have none): rows that come with an
  // opacity row (0 clear to 255 opaque) become RGBA; an Indexed page's one clear entry
  // becomes tRNS in a palette PNG and alpha in PAM.
  bool opacityRows = false;
  int transparentIndex = -1;
  // PNG pHYs: pixels per unit across and down, the unit a metre or (false) none, which
  // gives the pixels' shape only; 0: no pHYs.
  uint32_t pixelsPerUnitX = 0, pixelsPerUnitY = 0;
  bool unitIsMetre = false;
  // The rows are a HAM page's: PNG deflates them harder (see StartPng).
  bool hamPixels = false;
};

// The pHYs values for a page of `dpiX` x `dpiY` dots per inch (0: unknown) whose pixels are
// `xAspect` wide to `yAspect` high (0: unknown): the DPI as pixels per metre, else the
// shape alone, else (square pixels of no known size) none.
void SetPixelSize(StreamLayout* layout, uint32_t dpiX, uint32_t dpiY, uint32_t xAspect, uint32_t yAspect);

// What a PNM output becomes is the smallest form that holds every pixel: PBM when every
// pixel is black or white, PGM when every one is grey, else PPM. A pass over the rows, in
// the stream's layout, learns it; the rows are then written in a second pass.
struct PixelTally {
  bool used[256] = {};  // Indexed: the indices the rows hold
  bool allGrey = true, allBlackAndWhite = true;  // Rgb
};
void TallyRow(PixelTally* tally, const StreamLayout& layout, const uint8_t* row);
// Pbm, Pgm or Ppm for the rows tallied (the layout's palette read for an Indexed page).
ImageFormat SmallestNetpbm(const PixelTally& tally, const StreamLayout& layout);

// Whether the layout has any transparency to write.
inline bool LayoutHasAlpha(const StreamLayout& layout) {
  return layout.opacityRows || (layout.kind == ImageKind::Indexed && layout.transparentIndex >= 0);
}

struct RowStream;

// Threads a PNG is deflated on: 0 (the default) as many as the cores, up to 8. A program
// converting several files at once gives each one thread.
void SetImageWriterThreads(unsigned threads);

// Starts the image on `file` (written, never closed, by the stream); not Apng. PGM and PBM take colour
// pages too, as grey by the Rec. 601 weights (0.299 R + 0.587 G + 0.114 B, rounded), PBM
// then black below half and white from half up; RowStreamConverted tells whether any pixel
// was. PNM chooses by the palette alone: PixelTally chooses by the pixels. Null and a
// reason on failure.
RowStream* OpenRowStream(FILE* file, ImageFormat format, const StreamLayout& layout, std::string* error);
// The next row, top first: one index per byte (Indexed) or red, green, blue bytes (Rgb),
// and with opacityRows its opacity, one byte per pixel.
bool PutRow(RowStream* stream, const uint8_t* row, std::string* error, const uint8_t* opacity = nullptr);
// An animated PNG (APNG) of `frames` frames, every one of the layout's size, colours and
// transparency: each frame is begun by BeginFrame and then given its layout.height rows by
// PutRow; CloseRowStream ends the file once every frame is complete. It plays for ever.
// Viewers without APNG show the first frame as a still PNG.
RowStream* OpenAnimatedPng(FILE* file, const StreamLayout& layout, uint32_t frames, std::string* error);
// Begins the next frame of an animated PNG, shown for delayNum / delayDen seconds (a
// denominator of 0 counts hundredths). Each frame replaces the whole image before it.
bool BeginFrame(RowStream* stream, uint16_t delayNum, uint16_t delayDen, std::string* error);
// Whether a PGM or PBM stream has had to turn a pixel of another colour into grey, or into
// black or white.
bool RowStreamConverted(const RowStream* stream);
// Ends the image after its last row and frees the stream; false and a reason when anything
// failed to write.
bool CloseRowStream(RowStream* stream, std::string* error);
// Frees a stream whose image is abandoned.
void DiscardRowStream(RowStream* stream);
