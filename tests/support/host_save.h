// A host for saves: an in-memory image of packed host rows handed to fltSave through the
// three save callbacks, with a record of every callback call and failures on request.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tests/support/test_host.h"

namespace testhost {

// Rows as the host delivers them, top row first, each BitmapRowBytes long with whatever
// fill bits the test put behind the last pixel; palette entries are blue, green, red.
struct SaveImage {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t bits = 8;
  std::vector<Bytes> rows;
  uint8_t palette[256][3] = {};  // blue, green, red
};

// A random image: random pixels and fill bits, and a random palette.
SaveImage RandomImage(uint32_t width, uint32_t height, int32_t bits, uint32_t seed);
uint32_t HostRowBytes(uint32_t width, int32_t bits);
// Pixel x of a host row of this depth (24 bits: blue << 16 | green << 8 | red, as stored).
uint32_t HostPixel(const Bytes& row, int32_t bits, uint32_t x);

struct SaveBeginCall {
  BitmapDescriptor* bitmap;
  int32_t depth;
  uint32_t flags;  // what the flags slot held
  int32_t one;
  HostValue userData, callbackValue;
  bool slotsNull;  // the three pointer slots arrived null
};

struct SaveRowCall {
  BitmapDescriptor* bitmap;
  BitmapDescriptor* prepared;
  uint8_t* rowBuffer;
  int32_t rowIndex, rowCount;
  uint32_t flags;
  HostValue userData, callbackValue;
  PaletteRecord* palette;
};

struct SaveHost {
  SaveImage image;
  std::string path;
  BitmapDescriptor bitmap{};    // the request's bitmap
  BitmapDescriptor prepared{};  // what the begin callback hands back
  PaletteRecord palette{};
  Bytes rowBuffer;
  SaveOptions options{};
  SaveRequest request{};

  // Behaviour asked of the callbacks.
  int32_t beginResult = 1;
  int64_t failRowCall = -1;   // the row callback call (0-based) that fails
  int32_t rowFailResult = -77;
  uint32_t flagsFromHost = 0;  // or-ed into the flags slot by the begin callback
  bool handNothing = false;    // begin succeeds but leaves the slots null
  int32_t widestKernels = 0;   // not 0: the save runs no kernel wider (SaveWithKernels)
  bool handNoPrepared = false; // begin succeeds but leaves the prepared-bitmap slot null

  // What happened.
  std::vector<SaveBeginCall> begins;
  std::vector<SaveRowCall> rows;
  int32_t endCalls = 0;
  BitmapDescriptor* endBitmap = nullptr;
  uint32_t endFlags = 0;
  const void* endSlots[3] = {};  // prepared bitmap, row buffer, palette as the end callback saw them
  std::vector<char> order;      // 'b', 'r', 'e'
};

// Fills the host and its request: the image, file name, format, depth of the image, the
// bitmap's RowOrder (1 top first, else bottom first), callbacks with UserData = the host.
void SetUpSave(SaveHost* host, const SaveImage& image, const std::string& path, int32_t format,
               int32_t rowOrder = 1);
// Calls fltSave; the end callback reaches the host through this call, one save at a time.
int32_t Save(SaveHost* host);

}  // namespace testhost
