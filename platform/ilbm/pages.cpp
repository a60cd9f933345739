#include "pages.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "filter/page_info.h"
#include "host/kernel.h"
#include "host/results.h"
#include "messages.h"
#include "progress.h"
#include "refusals.h"

namespace {

// What the row callback fills while the module decodes.
struct LoadTarget {
  Image image;
  uint32_t rowsSeen = 0;
  Progress progress;
};

int32_t TK_STDCALL TakeRow(HostValue userData, BitmapDescriptor* bitmap, uint8_t* row, int32_t,
                           int32_t rowIndex, int32_t rowCount, HostValue) {
  LoadTarget* target = reinterpret_cast<LoadTarget*>(userData);
  Image& image = target->image;
  if (rowIndex < 0 || static_cast<uint32_t>(rowIndex) >= image.height || rowCount != 1) return ResultBadFile;
  const size_t pixelBytes = image.kind == ImageKind::Indexed ? 1 : 3;
  PageRowPixels(*bitmap, row, image, &image.pixels[size_t(rowIndex) * image.width * pixelBytes]);
  ++target->rowsSeen;
  ProgressAdvance(&target->progress, target->rowsSeen);
  return ResultSuccess;
}

// What the row callback of a scanning pass gathers.
struct ScanTarget {
  PageScan* scan = nullptr;
  bool countColours = false;
  std::vector<uint8_t> row;
  std::vector<uint64_t> seen;  // one bit for each of the 2^24 colours, when they are counted
  uint32_t rowsSeen = 0;
  Progress progress;
};

int32_t TK_STDCALL ScanRow(HostValue userData, BitmapDescriptor* bitmap, uint8_t* row, int32_t,
                           int32_t rowIndex, int32_t rowCount, HostValue) {
  ScanTarget* target = reinterpret_cast<ScanTarget*>(userData);
  PageScan& scan = *target->scan;
  const Image& shape = scan.shape;
  if (rowIndex < 0 || static_cast<uint32_t>(rowIndex) >= shape.height || rowCount != 1) return ResultBadFile;
  if (static_cast<uint32_t>(rowIndex) != target->rowsSeen) scan.inOrder = false;
  PageRowPixels(*bitmap, row, shape, target->row.data());
  const uint8_t* p = target->row.data();
  if (shape.kind == ImageKind::Indexed) {
    for (uint32_t x = 0; x < shape.width; ++x) scan.used[p[x]] = true;
  } else if (target->countColours) {
    for (uint32_t x = 0; x < shape.width; ++x, p += 3) {
      const uint32_t key = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
      uint64_t& word = target->seen[key >> 6];
      const uint64_t bit = uint64_t(1) << (key & 63);
      if ((word & bit) == 0) {
        word |= bit;
        ++scan.colours;
      }
    }
  }
  ++target->rowsSeen;
  ProgressAdvance(&target->progress, target->rowsSeen);
  return ResultSuccess;
}

// The layout DecodePage gives a page of this description, without pixels; a failure reported.
int PageShape(const std::string& name, const FileInfo& info, Image* shape) {
  const int32_t bits = info.BitsPerPixel;
  if ((bits < 1 || bits > 8) && bits != 24) return Fail(name, "cannot show " + std::to_string(bits) + "-plane pages");
  if (info.Width == 0 || info.Height == 0)
    return Fail(name, "the page has no pixels (" + std::to_string(info.Width) + " x " + std::to_string(info.Height) + ")");
  // The same bound the image readers keep.
  if (uint64_t(info.Width) * info.Height > (uint64_t(1) << 28))
    return Fail(name, "page too large to convert (" + std::to_string(info.Width) + " x " + std::to_string(info.Height) + ")");
  *shape = PageLayout(info);
  return ExitSuccess;
}

}  // namespace

Image PageLayout(const FileInfo& info) {
  Image shape;
  shape.width = info.Width;
  shape.height = info.Height;
  const bool indexed = info.BitsPerPixel >= 1 && info.BitsPerPixel <= 8;
  shape.kind = indexed ? ImageKind::Indexed : ImageKind::Rgb;
  shape.indexBits = indexed ? info.BitsPerPixel : 8;
  return shape;
}

void PageRowPixels(const BitmapDescriptor& bitmap, const uint8_t* row, const Image& shape, uint8_t* out) {
  const uint32_t width = shape.width;
  if (shape.kind == ImageKind::Indexed) {
    UnpackIndices(row, width, shape.indexBits, out);
    return;
  }
  // True-colour pages come as blue, green, red; HAM pages as red, green, blue.
  const bool bgr = bitmap.ColorOrder == ColorOrderBgr;
  for (uint32_t x = 0; x < width; ++x) {
    const uint8_t* in = row + 3 * size_t(x);
    out[3 * x] = bgr ? in[2] : in[0];
    out[3 * x + 1] = in[1];
    out[3 * x + 2] = bgr ? in[0] : in[2];
  }
}

// Pixel values of BitsPerPixel bits, packed from the most significant bit of byte 0.
void UnpackIndices(const uint8_t* row, uint32_t width, int bits, uint8_t* out) {
  const uint32_t mask = (1u << bits) - 1;
  for (uint32_t x = 0; x < width; ++x) {
    const size_t bit = size_t(x) * bits;
    // Two bytes hold any value of up to 8 bits, wherever it starts.
    const uint32_t pair = uint32_t(row[bit / 8]) << 8 | (bit % 8 + bits > 8 ? row[bit / 8 + 1] : 0);
    out[x] = static_cast<uint8_t>((pair >> (16 - bit % 8 - bits)) & mask);
  }
}

std::vector<Rgb> AttachedColours(const BitmapDescriptor& bitmap, int indexBits) {
  const uint32_t room = 1u << indexBits;
  std::vector<Rgb> colours;
  const int32_t count = bitmap.AttachedPaletteCount;
  if (count < 0) {
    // No palette came with the page: show the values as a grey ramp.
    for (uint32_t i = 0; i < room; ++i) {
      uint8_t grey = static_cast<uint8_t>(room > 1 ? i * 255 / (room - 1) : 0);
      colours.push_back(Rgb{grey, grey, grey});
    }
    return colours;
  }
  uint32_t kept = static_cast<uint32_t>(count);
  if (kept > AttachedPaletteCapacity) kept = AttachedPaletteCapacity;
  if (kept > room) kept = room;
  for (uint32_t i = 0; i < kept; ++i) {
    const uint8_t* e = &bitmap.AttachedPalette[4 * i];
    colours.push_back(Rgb{e[2], e[1], e[0]});
  }
  return colours;
}

int32_t DescribePage(const FilterModule& module, int32_t handle, uint32_t page, FileInfo* info) {
  LoadOptions options{};
  options.PageNumber = page;
  InfoRequest request{};
  request.FileHandle = handle;
  request.Info = info;
  request.Options = &options;
  return module.info(&request);
}

int32_t DescribeFilePage(const FilterModule& module, const std::string& path, uint32_t page, FileInfo* info) {
  int32_t handle = KernelOpen(path.c_str(), KernelAccessRead, KernelPermissionRead);
  if (handle < 0) return ResultOpenReadFailed;
  int32_t result = DescribePage(module, handle, page, info);
  KernelClose(handle);
  return result;
}

bool ResolvePage(long long asked, int32_t count, uint32_t* page) {
  if (count < 1 || asked == 0 || asked > count || asked < -static_cast<long long>(count)) return false;
  *page = static_cast<uint32_t>(asked > 0 ? asked : count + 1 + asked);
  return true;
}

std::string NoSuchPage(long long asked, int32_t count) {
  return "no page " + std::to_string(asked) + ": the file has " + std::to_string(count) +
         (count == 1 ? " page" : " pages");
}

int FindPage(const FilterModule& module, const std::string& name, const std::string& path, long long asked,
             FileInfo* info) {
  int32_t handle = KernelOpen(path.c_str(), KernelAccessRead, KernelPermissionRead);
  if (handle < 0) return ReportFailure(name, ResultOpenReadFailed);
  *info = FileInfo{};
  int32_t result = DescribePage(module, handle, 1, info);
  uint32_t page = 1;
  if (result == ResultSuccess && !ResolvePage(asked, info->PageCount, &page)) {
    KernelClose(handle);
    return Fail(name, NoSuchPage(asked, info->PageCount));
  }
  if (result == ResultSuccess && page != 1) {
    *info = FileInfo{};
    result = DescribePage(module, handle, page, info);
  }
  KernelClose(handle);
  return result == ResultSuccess ? ExitSuccess : ReportPageFailure(name, path, page, result);
}

void ListedPageInfo(const PageExtras& page, FileInfo* info) {
  *info = FileInfo{};
  DescribePageInfo(&page.facts, page.facts.PageCount, info);
}

bool ListEveryPage(const std::string& path, const FileInfo& first, std::vector<PageExtras>* pages) {
  PageReason reason = PageReasonFine;
  if (!ReadEveryPageExtras(path, pages, &reason) || reason != PageReasonFine || pages->empty() ||
      static_cast<int32_t>(pages->size()) != first.PageCount || pages->front().facts.PageCount != first.PageCount ||
      pages->front().reason != PageReasonFine)
    return false;
  FileInfo mine;
  ListedPageInfo(pages->front(), &mine);
  // Every field fltInfo writes, compared as the host sees them.
  return mine.FormatCode == first.FormatCode && mine.Width == first.Width && mine.Height == first.Height &&
         mine.BitsPerPixel == first.BitsPerPixel && mine.PageCount == first.PageCount &&
         mine.PageNumber == first.PageNumber && mine.ColorOrder == first.ColorOrder &&
         mine.RowOrder == first.RowOrder && mine.ImageSize == first.ImageSize &&
         std::equal(std::begin(mine.CompressionName), std::end(mine.CompressionName), std::begin(first.CompressionName));
}

int32_t LoadDescribedPage(const FilterModule& module, const std::string& path, const FileInfo& info,
                          RowCallback callback, void* userData, Progress* progress,
                          std::unique_ptr<BitmapDescriptor>* bitmap) {
  // The host records are large; keep them off the stack.
  bitmap->reset(new BitmapDescriptor{});
  (*bitmap)->Width = info.Width;
  (*bitmap)->Height = info.Height;
  (*bitmap)->BitsPerPixel = info.BitsPerPixel;
  (*bitmap)->AttachedPaletteCount = -1;
  LoadOptions options{};
  options.PageNumber = info.PageNumber;
  std::unique_ptr<LoadRequest> request(new LoadRequest{});
  request->FileName = path.c_str();
  request->Bitmap = bitmap->get();
  request->Callback = callback;
  request->UserData = reinterpret_cast<HostValue>(userData);
  request->Options = &options;
  const bool large = uint64_t(info.Width) * info.Height >= kProgressMinPixels;
  if (progress) ProgressStart(progress, "decoding", large ? info.Height : 0);
  const int32_t result = module.load(request.get());
  if (progress) ProgressFinish(progress);
  return result;
}

int DecodePage(const FilterModule& module, const std::string& name, const std::string& path, const FileInfo& info,
               Image* out) {
  std::unique_ptr<LoadTarget> target(new LoadTarget);
  Image& image = target->image;
  const int shaped = PageShape(name, info, &image);
  if (shaped != ExitSuccess) return shaped;
  const size_t bytes = size_t(image.width) * image.height * (image.kind == ImageKind::Indexed ? 1 : 3);
  // The whole page is held: where the memory is not there, say so rather than abort.
  try {
    image.pixels.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    return Fail(name, "not enough memory to hold the page (" + std::to_string(bytes) + " bytes)");
  }

  std::unique_ptr<BitmapDescriptor> bitmap;
  const int32_t result = LoadDescribedPage(module, path, info, TakeRow, target.get(), &target->progress, &bitmap);
  if (result != ResultSuccess) return ReportPageFailure(name, path, info.PageNumber, result);
  if (target->rowsSeen != image.height) return Fail(name, RowsShort(target->rowsSeen, image.height));
  if (image.kind == ImageKind::Indexed) image.palette = AttachedColours(*bitmap, image.indexBits);
  *out = std::move(image);
  return ExitSuccess;
}

int ScanPage(const FilterModule& module, const std::string& name, const std::string& path, const FileInfo& info,
             bool countColours, PageScan* scan) {
  *scan = PageScan{};
  const int shaped = PageShape(name, info, &scan->shape);
  if (shaped != ExitSuccess) return shaped;
  std::unique_ptr<ScanTarget> target(new ScanTarget);
  target->scan = scan;
  target->countColours = countColours && scan->shape.kind == ImageKind::Rgb;
  target->row.assign(size_t(scan->shape.width) * (scan->shape.kind == ImageKind::Indexed ? 1 : 3), 0);
  if (target->countColours) target->seen.assign(size_t(1) << 18, 0);
  std::unique_ptr<BitmapDescriptor> bitmap;
  const int32_t result = LoadDescribedPage(module, path, info, ScanRow, target.get(), &target->progress, &bitmap);
  if (result != ResultSuccess) return ReportPageFailure(name, path, info.PageNumber, result);
  if (target->rowsSeen != scan->shape.height) return Fail(name, RowsShort(target->rowsSeen, scan->shape.height));
  Image& shape = scan->shape;
  if (shape.kind == ImageKind::Indexed) {
    shape.palette = AttachedColours(*bitmap, shape.indexBits);
    // The colours the page shows, as CountColours counts them: indices past the palette are black.
    std::vector<uint32_t> shown;
    for (int v = 0; v < 256; ++v) {
      if (!scan->used[v]) continue;
      scan->maxIndex = static_cast<uint8_t>(v);
      const Rgb c = size_t(v) < shape.palette.size() ? shape.palette[v] : Rgb{0, 0, 0};
      shown.push_back(uint32_t(c.red) << 16 | uint32_t(c.green) << 8 | c.blue);
    }
    std::sort(shown.begin(), shown.end());
    scan->colours = static_cast<uint32_t>(std::unique(shown.begin(), shown.end()) - shown.begin());
  }
  return ExitSuccess;
}

std::string RowsShort(uint32_t delivered, uint32_t height) {
  return "the module delivered " + std::to_string(delivered) + " of " + std::to_string(height) + " rows";
}
