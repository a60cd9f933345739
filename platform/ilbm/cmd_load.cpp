// ilbm load: decodes one page through fltLoad and writes it as PNG, PAM or PPM.
#include <cctype>
#include <cstdio>
#include <memory>

#include "commands.h"
#include "host/kernel.h"
#include "host/results.h"
#include "image_io.h"

namespace {

const char* kUsage =
    "usage: ilbm load FILE OUT [--page N]\n"
    "  Decodes page N (default 1) of the ILBM file FILE and writes it to OUT, as PNG, PAM\n"
    "  or PPM by OUT's extension. Pages of 1 to 8 planes keep their palette in PNG (PAM and\n"
    "  PPM get the colours); 24-plane and HAM pages become 24-bit colour.\n";

// What the row callback fills while the module decodes.
struct LoadTarget {
  Image image;
  uint32_t rowsSeen = 0;
};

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
  return ResultSuccess;
}

int32_t DescribeFilePage(const FilterModule& module, const std::string& file, uint32_t page, FileInfo* info) {
  int32_t handle = KernelOpen(file.c_str(), KernelAccessRead, KernelPermissionRead);
  if (handle < 0) return ResultOpenReadFailed;
  int32_t result = DescribePage(module, handle, page, info);
  KernelClose(handle);
  return result;
}

// The attached palette, cut to the entries the page's values can reach.
void TakePalette(const BitmapDescriptor& bitmap, Image* image) {
  const uint32_t room = 1u << image->indexBits;
  int32_t count = bitmap.AttachedPaletteCount;
  image->palette.clear();
  if (count < 0) {
    // No palette came with the page: show the values as a grey ramp.
    for (uint32_t i = 0; i < room; ++i) {
      uint8_t grey = static_cast<uint8_t>(room > 1 ? i * 255 / (room - 1) : 0);
      image->palette.push_back(Rgb{grey, grey, grey});
    }
    return;
  }
  uint32_t kept = static_cast<uint32_t>(count);
  if (kept > AttachedPaletteCapacity) kept = AttachedPaletteCapacity;
  if (kept > room) kept = room;
  for (uint32_t i = 0; i < kept; ++i) {
    const uint8_t* e = &bitmap.AttachedPalette[4 * i];
    image->palette.push_back(Rgb{e[2], e[1], e[0]});
  }
}

// Known before decoding, so a misnamed output costs no load.
bool WritableName(const std::string& path, std::string* error) {
  const std::string ext = LowerExtension(path);
  if (ext == "pam" || ext == "ppm" || (ext == "png" && HavePng())) return true;
  *error = ext == "png" ? "this build of ilbm does not write PNG; use PAM or PPM"
                        : "cannot tell the image type from the file name (use .png, .pam or .ppm)";
  return false;
}

}  // namespace

int RunLoad(const FilterModule& module, const Arguments& args) {
  std::string file, out;
  long long page = 1;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (args[i] == "--page" && i + 1 < args.size()) {
      if (!ParsePageNumber(args[++i], &page) || page < 0) return ReportUsage("bad page number '" + args[i] + "'", kUsage);
    } else if (args[i].rfind("--", 0) != 0 && file.empty()) {
      file = args[i];
    } else if (args[i].rfind("--", 0) != 0 && out.empty()) {
      out = args[i];
    } else {
      return ReportUsage("unexpected argument '" + args[i] + "'", kUsage);
    }
  }
  if (out.empty()) return ReportUsage(file.empty() ? "no file given" : "no output file given", kUsage);

  std::string error;
  if (!WritableName(out, &error)) {
    std::fprintf(stderr, "ilbm: %s: %s\n", out.c_str(), error.c_str());
    return 1;
  }

  FileInfo info{};
  int32_t result = DescribeFilePage(module, file, static_cast<uint32_t>(page), &info);
  if (result != ResultSuccess) return ReportFailure(file, result);
  const int32_t bits = info.BitsPerPixel;
  if ((bits < 1 || bits > 8) && bits != 24) {
    std::fprintf(stderr, "ilbm: %s: cannot show %d-plane pages\n", file.c_str(), bits);
    return 1;
  }
  if (info.Width == 0 || info.Height == 0) {
    std::fprintf(stderr, "ilbm: %s: the page has no pixels (%u x %u)\n", file.c_str(), info.Width, info.Height);
    return 1;
  }
  // The same bound the image readers keep: the whole page is held in memory.
  if (uint64_t(info.Width) * info.Height > (uint64_t(1) << 28)) {
    std::fprintf(stderr, "ilbm: %s: page too large to convert (%u x %u)\n", file.c_str(), info.Width, info.Height);
    return 1;
  }

  LoadTarget target;
  Image& image = target.image;
  image.width = info.Width;
  image.height = info.Height;
  image.kind = bits <= 8 ? ImageKind::Indexed : ImageKind::Rgb;
  image.indexBits = bits <= 8 ? bits : 8;
  image.pixels.assign(size_t(image.width) * image.height * (bits <= 8 ? 1 : 3), 0);

  // The host records are large; keep them off the stack.
  std::unique_ptr<BitmapDescriptor> bitmap(new BitmapDescriptor{});
  bitmap->Width = info.Width;
  bitmap->Height = info.Height;
  bitmap->BitsPerPixel = bits;
  bitmap->AttachedPaletteCount = -1;
  LoadOptions options{};
  options.PageNumber = static_cast<uint32_t>(page);
  std::unique_ptr<LoadRequest> request(new LoadRequest{});
  request->FileName = file.c_str();
  request->Bitmap = bitmap.get();
  request->Callback = TakeRow;
  request->UserData = reinterpret_cast<HostValue>(&target);
  request->Options = &options;
  result = module.load(request.get());
  if (result != ResultSuccess) return ReportFailure(file, result);
  if (target.rowsSeen != image.height) {
    std::fprintf(stderr, "ilbm: %s: the module delivered %u of %u rows\n", file.c_str(), target.rowsSeen, image.height);
    return 1;
  }
  if (image.kind == ImageKind::Indexed) TakePalette(*bitmap, &image);

  if (!WriteImage(out, image, &error)) {
    std::fprintf(stderr, "ilbm: %s: %s\n", out.c_str(), error.c_str());
    return 1;
  }
  return 0;
}
