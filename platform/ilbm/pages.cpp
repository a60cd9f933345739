#include "pages.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <new>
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
  const uint32_t width = image.width;
  if (image.kind == ImageKind::Indexed) {
    UnpackIndices(row, width, image.indexBits, &image.pixels[size_t(rowIndex) * width]);
  } else {
    // True-colour pages come as blue, green, red; HAM pages as red, green, blue.
    const bool bgr = bitmap->ColorOrder == ColorOrderBgr;
    uint8_t* out = &image.pixels[size_t(rowIndex) * width * 3];
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* in = row + 3 * size_t(x);
      out[3 * x] = bgr ? in[2] : in[0];
      out[3 * x + 1] = in[1];
      out[3 * x + 2] = bgr ? in[0] : in[2];
    }
  }
  ++target->rowsSeen;
  ProgressAdvance(&target->progress, target->rowsSeen);
  return ResultSuccess;
}

}  // namespace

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
  ProgressStart(progress, "decoding", large ? info.Height : 0);
  const int32_t result = module.load(request.get());
  ProgressFinish(progress);
  return result;
}

int DecodePage(const FilterModule& module, const std::string& name, const std::string& path, const FileInfo& info,
               Image* out) {
  const int32_t bits = info.BitsPerPixel;
  if ((bits < 1 || bits > 8) && bits != 24) return Fail(name, "cannot show " + std::to_string(bits) + "-plane pages");
  if (info.Width == 0 || info.Height == 0)
    return Fail(name, "the page has no pixels (" + std::to_string(info.Width) + " x " + std::to_string(info.Height) + ")");
  // The same bound the image readers keep: the whole page is held in memory.
  if (uint64_t(info.Width) * info.Height > (uint64_t(1) << 28))
    return Fail(name, "page too large to convert (" + std::to_string(info.Width) + " x " + std::to_string(info.Height) + ")");

  std::unique_ptr<LoadTarget> target(new LoadTarget);
  Image& image = target->image;
  image.width = info.Width;
  image.height = info.Height;
  image.kind = bits <= 8 ? ImageKind::Indexed : ImageKind::Rgb;
  image.indexBits = bits <= 8 ? bits : 8;
  const size_t bytes = size_t(image.width) * image.height * (bits <= 8 ? 1 : 3);
  // The whole page is held: where the memory is not there, say so rather than abort.
  try {
    image.pixels.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    return Fail(name, "not enough memory to hold the page (" + std::to_string(bytes) + " bytes)");
  }

  std::unique_ptr<BitmapDescriptor> bitmap;
  const int32_t result = LoadDescribedPage(module, path, info, TakeRow, target.get(), &target->progress, &bitmap);
  if (result != ResultSuccess) return ReportPageFailure(name, path, info.PageNumber, result);
  if (target->rowsSeen != image.height)
    return Fail(name, "the module delivered " + std::to_string(target->rowsSeen) + " of " +
                          std::to_string(image.height) + " rows");
  if (image.kind == ImageKind::Indexed) image.palette = AttachedColours(*bitmap, image.indexBits);
  *out = std::move(image);
  return ExitSuccess;
}
