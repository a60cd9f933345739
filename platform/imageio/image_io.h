// Images as the ilbm command moves them between the module and PNG, PAM or PPM files.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct Rgb {
  uint8_t red, green, blue;
};

enum class ImageKind {
  Indexed,  // one palette index per pixel (pixels: 1 byte each), `palette` holds the colours
  Rgb,      // 8-bit red, green, blue per pixel (pixels: 3 bytes each)
};

struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  ImageKind kind = ImageKind::Rgb;
  int indexBits = 8;           // Indexed: bits the indices need (1 to 8)
  std::vector<Rgb> palette;    // Indexed only
  std::vector<uint8_t> pixels; // row after row, top row first
};

// ReadImage knows the kind by content (PNG where built with libpng or stb, PAM, any PNM),
// WriteImage by the extension (.png, .pam, .ppm). False and a reason when the file cannot be
// read or written.
bool ReadImage(const std::string& path, Image* image, std::string* error);
bool WriteImage(const std::string& path, const Image& image, std::string* error);
// The file name's extension after its last dot, in lower case; empty when there is none.
std::string LowerExtension(const std::string& path);
// Whether this build reads and writes PNG.
bool HavePng();
// Whether PNG input keeps its palette (libpng); the stb-based reader of the win32 build gives
// true colour. PNG output keeps palettes on every build.
bool PngKeepsPalettes();
