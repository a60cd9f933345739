// ilbm load: decodes one page through fltLoad and writes it as PNG, PAM or PPM.
#include <errno.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "commands.h"
#include "host/kernel.h"
#include "host/results.h"
#include "image_io.h"
#include "image_stream.h"
#include "safe_output.h"

namespace {

const char* kUsage =
    "usage: ilbm load FILE OUT [--page N] [--format png|pam|ppm|pgm|pbm|pnm]\n"
    "  Decodes page N (default 1) of the ILBM file FILE and writes it to OUT, as PNG, PAM,\n"
    "  PPM, PGM (grey palettes), PBM (black and white) or PNM (the smallest of the three\n"
    "  that holds the page exactly) by OUT's extension or --format. OUT '-' is standard\n"
    "  output, PAM unless --format says otherwise. Pages of 1 to 8 planes keep their palette\n"
    "  in PNG (the others get the colours); 24-plane and HAM pages become 24-bit colour.\n"
    "  An existing OUT is replaced only once the new image is complete.\n";

// What the row callback streams to while the module decodes.
struct LoadTarget {
  FILE* file = nullptr;
  ImageFormat format = ImageFormat::Pam;
  StreamLayout layout;
  RowStream* stream = nullptr;
  std::vector<uint8_t> row;  // one row as the stream takes it
  uint32_t rowsSeen = 0;
  std::string error;          // why the output failed, when it did
};

// Pixel values of BitsPerPixel bits, packed from the most significant bit of byte 0.
void UnpackIndices(const uint8_t* row, uint32_t width, int bits, uint8_t* out) {
  if (bits == 8) {
    std::memcpy(out, row, width);
    return;
  }
  const uint32_t mask = (1u << bits) - 1;
  for (uint32_t x = 0; x < width; ++x) {
    const size_t bit = size_t(x) * bits;
    // Two bytes hold any value of up to 8 bits, wherever it starts.
    const uint32_t pair = uint32_t(row[bit / 8]) << 8 | (bit % 8 + bits > 8 ? row[bit / 8 + 1] : 0);
    out[x] = static_cast<uint8_t>((pair >> (16 - bit % 8 - bits)) & mask);
  }
}

void TakePalette(const BitmapDescriptor& bitmap, StreamLayout* layout);

// Blue, green, red pixels as red, green, blue. Pixels are moved four bytes at a time (the
// fourth byte belongs to the next pixel and is overwritten by it), the last one byte by byte.
void SwapRedAndBlue(const uint8_t* in, uint32_t width, uint8_t* out) {
  for (uint32_t x = 0; x + 1 < width; ++x) {
    uint8_t p[4];
    std::memcpy(p, in + 3 * size_t(x), 4);
    const uint8_t swapped[4] = {p[2], p[1], p[0], p[3]};
    std::memcpy(out + 3 * size_t(x), swapped, 4);
  }
  const size_t last = 3 * (size_t(width) - 1);
  out[last] = in[last + 2];
  out[last + 1] = in[last + 1];
  out[last + 2] = in[last];
}

int32_t TK_STDCALL TakeRow(HostValue userData, BitmapDescriptor* bitmap, uint8_t* row, int32_t,
                           int32_t rowIndex, int32_t rowCount, HostValue) {
  LoadTarget* target = reinterpret_cast<LoadTarget*>(userData);
  StreamLayout& layout = target->layout;
  // Rows stream out as they come, so they must come in order.
  if (rowIndex < 0 || static_cast<uint32_t>(rowIndex) != target->rowsSeen || rowIndex >= int32_t(layout.height) ||
      rowCount != 1)
    return ResultBadFile;
  if (!target->stream) {
    // The palette is attached before the first row; the output's header needs it.
    if (layout.kind == ImageKind::Indexed) TakePalette(*bitmap, &layout);
    target->stream = OpenRowStream(target->file, target->format, layout, &target->error);
    if (!target->stream) return ResultWriteFailed;
    target->row.assign(size_t(layout.width) * (layout.kind == ImageKind::Indexed ? 1 : 3), 0);
  }
  const uint32_t width = layout.width;
  uint8_t* out = target->row.data();
  if (layout.kind == ImageKind::Indexed) {
    UnpackIndices(row, width, layout.indexBits, out);
  } else if (bitmap->ColorOrder == ColorOrderBgr) {
    // True-colour pages come as blue, green, red; HAM pages as red, green, blue.
    SwapRedAndBlue(row, width, out);
  } else {
    std::memcpy(out, row, size_t(width) * 3);
  }
  if (!PutRow(target->stream, out, &target->error)) return ResultWriteFailed;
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
void TakePalette(const BitmapDescriptor& bitmap, StreamLayout* image) {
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

// Known before decoding, so a misnamed output costs no load: --format, else the name's
// extension; standard output is PAM unless told.
bool ChooseFormat(const std::string& out, const std::string& word, ImageFormat* format, std::string* error) {
  if (!word.empty()) return FormatFromWord(word, format, error);
  if (out == "-") {
    *format = ImageFormat::Pam;
    return true;
  }
  return FormatFromName(out, format, error);
}

FILE* OpenImageOutput(const OutputPlan& plan) {
  if (plan.standardOutput) {
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 20);
    return stdout;
  }
  FILE* file = std::fopen(WritePath(plan).c_str(), "wb");
  if (file) std::setvbuf(file, nullptr, _IOFBF, 1 << 20);
  return file;
}

}  // namespace

int RunLoad(const FilterModule& module, const Arguments& args) {
  std::string file, out, formatWord;
  long long page = 1;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (args[i] == "--page" && i + 1 < args.size()) {
      if (!ParsePageNumber(args[++i], &page) || page < 0) return ReportUsage("bad page number '" + args[i] + "'", kUsage);
    } else if (args[i] == "--format" && i + 1 < args.size()) {
      formatWord = args[++i];
    } else if ((args[i] == "-" || args[i].rfind("--", 0) != 0) && file.empty()) {
      file = args[i];
    } else if ((args[i] == "-" || args[i].rfind("--", 0) != 0) && out.empty()) {
      out = args[i];
    } else {
      return ReportUsage("unexpected argument '" + args[i] + "'", kUsage);
    }
  }
  if (out.empty()) return ReportUsage(file.empty() ? "no file given" : "no output file given", kUsage);

  std::string error;
  LoadTarget target;
  if (!ChooseFormat(out, formatWord, &target.format, &error)) {
    std::fprintf(stderr, "ilbm: %s: %s\n", out == "-" ? "standard output" : out.c_str(), error.c_str());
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
  StreamLayout& layout = target.layout;
  layout.width = info.Width;
  layout.height = info.Height;
  layout.kind = bits <= 8 ? ImageKind::Indexed : ImageKind::Rgb;
  layout.indexBits = bits <= 8 ? bits : 8;

  OutputRequest outputRequest;
  outputRequest.use = OutputUse::Image;
  outputRequest.inputs = {file};
  OutputPlan plan;
  if (!PrepareOutput(out, outputRequest, &plan, &error)) return ReportOutputError(out, error);
  target.file = OpenImageOutput(plan);
  if (!target.file) {
    error = std::string("cannot open the file for writing: ") + std::strerror(errno);
    AbandonOutput(&plan);
    return ReportOutputError(out, error);
  }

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
  bool written = result == ResultSuccess && target.rowsSeen == layout.height;
  if (target.stream) {
    written = written ? CloseRowStream(target.stream, &target.error) : (DiscardRowStream(target.stream), false);
    target.stream = nullptr;
  }
  if (!plan.standardOutput && std::fclose(target.file) != 0 && written) {
    written = false;
    target.error = std::string("cannot write the image: ") + std::strerror(errno);
  }
  if (written && !CommitOutput(&plan, &target.error)) written = false;
  if (written) return 0;
  AbandonOutput(&plan);
  if (!target.error.empty()) return ReportOutputError(out, target.error);
  if (result != ResultSuccess) return ReportFailure(file, result);
  std::fprintf(stderr, "ilbm: %s: the module delivered %u of %u rows\n", file.c_str(), target.rowsSeen, layout.height);
  return 1;
}
