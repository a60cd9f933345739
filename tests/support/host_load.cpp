/*
 * Runs one page load the way a host would and keeps what came back, then offers the means to check
 * it. LoadPage finds the page's shape, prepares the bitmap and passes a context through UserData
 * to KeepRow, which copies each row and records each call. PageRgb turns the kept rows into RGB,
 * in the same layout that ReadPpm gives for a reference image, so FirstDifference can compare the
 * two.
 */
#include "tests/support/host_load.h"

#include "filter/forced_kernels.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace testhost {

namespace {

constexpr HostValue kCallbackValue = 0xCA11;

// Lives on the stack of LoadPage and is valid only while that load runs.
struct LoadContext {
  LoadedPage* page;
  const LoadSettings* settings;
  BitmapDescriptor* bitmap;
  int32_t rowBytes;
};

int32_t TK_STDCALL KeepRow(HostValue userData, BitmapDescriptor* bitmap, uint8_t* row,
                           int32_t flags, int32_t index, int32_t count, HostValue callbackValue) {
  // UserData carries the context, so it came back unchanged when the context is found.
  auto* context = reinterpret_cast<LoadContext*>(userData);
  LoadedPage* page = context->page;
  // The call and its row are recorded before the stop test, so the row that stops a load is among
  // those kept.
  page->calls.push_back({flags, index, count, bitmap == context->bitmap,
                         callbackValue == kCallbackValue});
  // Copied, so the page owns its rows after the loader's buffer is gone.
  page->rows.emplace_back(row, row + context->rowBytes);
  if (index == context->settings->stopAtRow) return context->settings->stopValue;
  return ResultSuccess;
}

}  // namespace

LoadedPage LoadPage(const std::string& path, const LoadSettings& settings) {
  LoadedPage page;
  FileInfo info{};
  // A known shape leaves the handle at -1, which skips both fltInfo and the close.
  int32_t handle = settings.shapeKnown ? -1 : KernelOpen(path.c_str(), KernelAccessRead, KernelPermissionRead);
  if (settings.shapeKnown) {
    page.bitsPerPixel = settings.bitsPerPixel;
    page.width = settings.width;
    page.height = settings.height;
  } else if (handle >= 0) {
    LoadOptions describeOptions{};
    describeOptions.PageNumber = settings.page;
    InfoRequest describe{};
    describe.FileHandle = handle;
    describe.Info = &info;
    describe.Options = &describeOptions;
    // When this fails the shape stays 0 and the load still runs, so its own result can be
    // examined.
    if (fltInfo(&describe) == ResultSuccess) {
      page.bitsPerPixel = info.BitsPerPixel;
      page.width = info.Width;
      page.height = info.Height;
    }
    // Closed before the load, which is given the file by name and not by this handle.
    KernelClose(handle);
  }

  BitmapDescriptor* bitmap = &page.bitmap;
  bitmap->Width = page.width;
  bitmap->Height = page.height;
  bitmap->BitsPerPixel = page.bitsPerPixel;
  // Unless the load sets a count, PageRgb finds no known entry and shows palette pixels as black.
  bitmap->AttachedPaletteCount = -1;
  bitmap->RowOrder = -1;
  bitmap->ColorOrder = -1;

  // Rows are padded to 4 bytes: 10 pixels of 24 bits give (240 + 31) / 8 = 33, cut to 32. KeepRow
  // copies this many bytes, so the row buffer must hold them. The 64-bit product keeps wide rows
  // from overflowing.
  LoadContext context{&page, &settings, bitmap,
                      static_cast<int32_t>(((uint64_t{page.width} * page.bitsPerPixel + 31) / 8) & ~uint64_t{3})};
  LoadOptions options{};
  options.PageNumber = settings.page;
  // The request holds a pointer into this string, so it has to outlive the load.
  std::string name = settings.fileName ? settings.fileName : path;
  LoadRequest request =
      LoadRequestFor(settings.fileName && !*settings.fileName ? nullptr : name.c_str(), bitmap, &options, KeepRow);
  request.CallbackValue = kCallbackValue;
  request.UserData = reinterpret_cast<HostValue>(&context);
  page.result = settings.widestKernels == 0 ? fltLoad(&request) : LoadWithKernels(&request, settings.widestKernels);
  return page;
}

int32_t LoadRows(const std::string& path, uint32_t page, BitmapDescriptor* bitmap, RowCallback callback,
                 HostValue userData, HostValue callbackValue) {
  LoadOptions options{};
  options.PageNumber = page;
  LoadRequest request = LoadRequestFor(path.c_str(), bitmap, &options, callback);
  request.CallbackValue = callbackValue;
  request.UserData = userData;
  return fltLoad(&request);
}

// The request stores the pointers it is given, so name, bitmap and options must stay alive until
// the load returns.
LoadRequest LoadRequestFor(const char* fileName, BitmapDescriptor* bitmap, LoadOptions* options, RowCallback callback) {
  LoadRequest request{};
  request.FileName = fileName;
  request.Bitmap = bitmap;
  request.Callback = callback;
  request.Options = options;
  return request;
}

Bytes PageRgb(const LoadedPage& page) {
  Bytes rgb;
  rgb.reserve(size_t{page.width} * page.height * 3);
  int32_t bits = page.bitsPerPixel;
  // Goes by the rows received, in order of arrival, so a stopped load gives a shorter image than
  // width and height suggest.
  for (const Bytes& row : page.rows) {
    for (uint32_t x = 0; x < page.width; ++x) {
      if (bits == 24) {
        const uint8_t* p = &row[3 * x];
        bool bgr = page.bitmap.ColorOrder == ColorOrderBgr;
        rgb.push_back(bgr ? p[2] : p[0]);
        rgb.push_back(p[1]);
        rgb.push_back(bgr ? p[0] : p[2]);
        continue;
      }
      uint32_t value = 0;
      for (int32_t b = 0; b < bits; ++b) {
        // Pixels are packed from the high bit down: at 4 bits, pixel 1 covers bits 4 to 7, the low
        // half of byte 0.
        uint64_t bit = uint64_t{x} * bits + b;
        value = value << 1 | ((row[bit / 8] >> (7 - bit % 8)) & 1);
      }
      // The remainder keeps the address inside the palette even for values past its end; such
      // values are then shown as black by the count test.
      const uint8_t* entry = &page.bitmap.AttachedPalette[4 * (value % AttachedPaletteCapacity)];
      bool known = static_cast<int32_t>(value) < page.bitmap.AttachedPaletteCount;
      // Entries are stored blue, green, red, hence the reversed order.
      rgb.push_back(known ? entry[2] : 0);
      rgb.push_back(known ? entry[1] : 0);
      rgb.push_back(known ? entry[0] : 0);
    }
  }
  return rgb;
}

bool ReadPpm(const std::string& path, uint32_t* width, uint32_t* height, Bytes* rgb) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  unsigned maxval = 0;
  in >> magic >> *width >> *height >> maxval;
  if (!in || magic != "P6" || maxval != 255) return false;
  // Exactly one whitespace byte separates the header from the pixels. Leaving it unread would
  // shift every channel by one.
  in.get();
  rgb->resize(size_t{*width} * *height * 3);
  in.read(reinterpret_cast<char*>(rgb->data()), static_cast<std::streamsize>(rgb->size()));
  // A file that ends early fails the read and gives false, with the outputs already changed.
  return static_cast<bool>(in);
}

std::string FirstDifference(const Bytes& expected, const Bytes& actual, uint32_t width) {
  // Checked first, because the loop indexes both images by the size of one.
  if (expected.size() != actual.size()) {
    return "sizes differ: " + std::to_string(expected.size()) + " vs " + std::to_string(actual.size());
  }
  for (size_t i = 0; i + 2 < expected.size(); i += 3) {
    if (expected[i] != actual[i] || expected[i + 1] != actual[i + 1] || expected[i + 2] != actual[i + 2]) {
      char text[160];
      size_t pixel = i / 3;
      // Turns the pixel's index into column and row: index 23 at width 10 is (3, 2).
      std::snprintf(text, sizeof text, "pixel (%zu, %zu): expected %02X%02X%02X, got %02X%02X%02X",
                    pixel % width, pixel / width, expected[i], expected[i + 1], expected[i + 2],
                    actual[i], actual[i + 1], actual[i + 2]);
      return text;
    }
  }
  return "";
}

}  // namespace testhost
