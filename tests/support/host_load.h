// A test host for loads: calls fltLoad as a toolkit host does, keeps every row it receives
// and the arguments of every row call, and turns a loaded page into RGB pixels.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tests/support/test_host.h"

namespace testhost {

struct RowCall {
  int32_t flags;
  int32_t index;
  int32_t count;
  bool sameBitmap;       // the request's bitmap came back
  bool sameValue;        // CallbackValue came back unchanged
};

struct LoadSettings {
  uint32_t page = 1;
  int32_t stopAtRow = -1;  // the row whose callback returns stopValue
  int32_t stopValue = 0;
  const char* fileName = nullptr;  // overrides the path; "" asks for a null name
  // The page's shape when known beforehand; otherwise fltInfo is asked first.
  bool shapeKnown = false;
  uint32_t width = 0, height = 0;
  int32_t bitsPerPixel = 0;
  // Not 0: the load runs no kernel wider than this instruction set (LoadWithKernels).
  int32_t widestKernels = 0;
};

struct LoadedPage {
  int32_t result = 0;
  BitmapDescriptor bitmap{};  // as the load left it (palette attached by the kernel)
  std::vector<Bytes> rows;    // every row received, BitmapRowBytes each
  std::vector<RowCall> calls;
  int32_t bitsPerPixel = 0;   // from fltInfo of the same page, 0 when it failed
  uint32_t width = 0, height = 0;
};

LoadedPage LoadPage(const std::string& path, const LoadSettings& settings = {});

// fltLoad of one page into `bitmap` as the caller set it up, every row handed to `callback`
// with `userData` and `callbackValue`; for callers that look at rows without keeping them.
int32_t LoadRows(const std::string& path, uint32_t page, BitmapDescriptor* bitmap, RowCallback callback,
                 HostValue userData, HostValue callbackValue = 0);

// A load request as a host fills one: the file name, the bitmap, the options (the page
// wanted) and the row callback; every other field 0.
LoadRequest LoadRequestFor(const char* fileName, BitmapDescriptor* bitmap, LoadOptions* options, RowCallback callback);

// The pixels as a viewer shows them, red, green, blue per pixel: palette pages through the
// attached palette, 24-plane pages from blue, green, red, HAM pages as they come.
Bytes PageRgb(const LoadedPage& page);

// A binary PPM (P6, maxval 255), as netpbm writes it. False when the file is not one.
bool ReadPpm(const std::string& path, uint32_t* width, uint32_t* height, Bytes* rgb);

// Where two RGB images first differ, as text; empty when they are equal.
std::string FirstDifference(const Bytes& expected, const Bytes& actual, uint32_t width);

}  // namespace testhost
