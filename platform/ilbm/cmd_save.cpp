// ilbm save: hands a PNG, PAM or PPM image to fltSave as one ILBM page.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "commands.h"
#include "host/results.h"
#include "image_io.h"
#include "safe_output.h"

namespace {

const char* kUsage =
    "usage: ilbm save IN OUT.iff [--multi] [--unpacked] [--page N] [--insert | --replace]\n"
    "                 [--in-place]\n"
    "  Saves the PNG, PAM or PPM image IN as an ILBM page. A palette image keeps its palette\n"
    "  and depth (1 to 8 planes); any other image is saved as 24-bit colour.\n"
    "  Without --multi, OUT becomes a file of this one page (ByteRun1-packed, or unpacked\n"
    "  with --unpacked); an existing OUT is replaced only once the new file is complete.\n"
    "  OUT '-' writes the single-page file to standard output.\n"
    "  --multi          OUT is a multi-page file (CAT); the page is appended at its end, and\n"
    "                   a missing OUT is created\n"
    "  --insert         insert the page as page N (needs --page)\n"
    "  --replace        replace page N (needs --page; past the end: the last page)\n"
    "  --page N         with --insert or --replace, the page to insert at or replace.\n"
    "                   Alone, --page 1 starts OUT afresh with just this page, and any other\n"
    "                   N appends. --page, --insert and --replace imply --multi.\n"
    "  --in-place       change a multi-page OUT where it is, without a copy: quicker on a\n"
    "                   very large file, but a kill, crash or full disk during the edit can\n"
    "                   leave it with no readable page\n"
    "  Without --in-place a multi-page OUT is edited as a copy beside it (.OUT.ilbm-XXXXXX),\n"
    "  which replaces OUT only once complete: OUT keeps its old pages or gets the new ones.\n";

// What the save callbacks hand the module: the image at the depth written, one row at a time.
struct SaveSource {
  const Image* image = nullptr;
  int32_t depth = 0;
  BitmapDescriptor prepared{};
  std::vector<uint8_t> rowBuffer;
  PaletteRecord palette{};
};

int32_t RowBytes(uint32_t width, int32_t bits) {
  return static_cast<int32_t>(((uint64_t(width) * bits + 31) / 8) & ~uint64_t(3));
}

int32_t TK_STDCALL BeginSave(BitmapDescriptor*, BitmapDescriptor** preparedSlot, int32_t depth,
                             uint32_t*, uint8_t** rowBufferSlot, int32_t, HostValue userData,
                             HostValue, PaletteRecord** paletteSlot) {
  SaveSource* source = reinterpret_cast<SaveSource*>(userData);
  // Rows are prepared at the depth asked for; the image holds no other.
  if (depth != source->depth) return ResultBitsNotSupported;
  *preparedSlot = &source->prepared;
  *rowBufferSlot = source->rowBuffer.data();
  *paletteSlot = &source->palette;
  return ResultSuccess;
}

int32_t TK_STDCALL SaveRow(BitmapDescriptor*, BitmapDescriptor*, uint8_t* rowBuffer, int32_t rowIndex,
                           int32_t rowCount, uint32_t, HostValue userData, HostValue, PaletteRecord*) {
  SaveSource* source = reinterpret_cast<SaveSource*>(userData);
  const Image& image = *source->image;
  if (rowIndex < 0 || static_cast<uint32_t>(rowIndex) >= image.height || rowCount != 1) return ResultBadFile;
  const uint32_t width = image.width;
  if (image.kind == ImageKind::Rgb) {
    const uint8_t* in = &image.pixels[size_t(rowIndex) * width * 3];
    for (uint32_t x = 0; x < width; ++x) {
      rowBuffer[3 * size_t(x)] = in[3 * x + 2];
      rowBuffer[3 * size_t(x) + 1] = in[3 * x + 1];
      rowBuffer[3 * size_t(x) + 2] = in[3 * x];
    }
    return ResultSuccess;
  }
  // Values of `depth` bits packed from the most significant bit; fill bits stay 0.
  const int bits = source->depth;
  const uint8_t* in = &image.pixels[size_t(rowIndex) * width];
  std::fill(rowBuffer, rowBuffer + source->rowBuffer.size(), uint8_t(0));
  for (uint32_t x = 0; x < width; ++x) {
    const size_t bit = size_t(x) * bits;
    const uint32_t shifted = uint32_t(in[x]) << (16 - bit % 8 - bits);
    rowBuffer[bit / 8] |= static_cast<uint8_t>(shifted >> 8);
    if (bit % 8 + bits > 8) rowBuffer[bit / 8 + 1] |= static_cast<uint8_t>(shifted);
  }
  return ResultSuccess;
}

// Everything lives in the SaveSource, which outlives the call.
int32_t TK_STDCALL EndSave(BitmapDescriptor*, BitmapDescriptor**, uint32_t*, uint8_t**, PaletteRecord**) {
  return ResultSuccess;
}

bool FitsDepth(const Image& image) {
  const uint32_t room = 1u << image.indexBits;
  for (uint8_t v : image.pixels)
    if (v >= room) return false;
  return true;
}

}  // namespace

int RunSave(const FilterModule& module, const Arguments& args) {
  std::string in, out;
  bool multi = false, unpacked = false, insert = false, replace = false, pageGiven = false, inPlace = false;
  long long page = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--multi") {
      multi = true;
    } else if (a == "--in-place") {
      inPlace = true;
    } else if (a == "--unpacked") {
      unpacked = true;
    } else if (a == "--insert") {
      insert = true;
    } else if (a == "--replace") {
      replace = true;
    } else if (a == "--page" && i + 1 < args.size()) {
      if (!ParsePageNumber(args[++i], &page) || page < 1 || page > 0x7FFFFFFF)
        return ReportUsage("bad page number '" + args[i] + "'", kUsage);
      pageGiven = true;
    } else if ((a == "-" || a.rfind("--", 0) != 0) && in.empty()) {
      in = a;
    } else if ((a == "-" || a.rfind("--", 0) != 0) && out.empty()) {
      out = a;
    } else {
      return ReportUsage("unexpected argument '" + a + "'", kUsage);
    }
  }
  if (out.empty()) return ReportUsage(in.empty() ? "no image given" : "no output file given", kUsage);
  if (insert && replace) return ReportUsage("--insert and --replace exclude each other", kUsage);
  if ((insert || replace) && !pageGiven) return ReportUsage("--insert and --replace need --page N", kUsage);
  multi = multi || pageGiven || insert || replace;
  if (inPlace && !multi) return ReportUsage("--in-place is for multi-page edits (--multi, --page, --insert, --replace)", kUsage);

  Image image;
  std::string error;
  if (!ReadImage(in, &image, &error)) {
    std::fprintf(stderr, "ilbm: %s: %s\n", in.c_str(), error.c_str());
    return 1;
  }
  if (image.kind == ImageKind::Indexed && !FitsDepth(image)) {
    std::fprintf(stderr, "ilbm: %s: palette indices exceed %d bits\n", in.c_str(), image.indexBits);
    return 1;
  }

  std::unique_ptr<SaveSource> source(new SaveSource);
  source->image = &image;
  source->depth = image.kind == ImageKind::Indexed ? image.indexBits : 24;
  source->prepared.Width = image.width;
  source->prepared.Height = image.height;
  source->prepared.BitsPerPixel = source->depth;
  source->prepared.RowOrder = 1;
  source->prepared.AttachedPaletteCount = -1;
  source->rowBuffer.assign(static_cast<size_t>(RowBytes(image.width, source->depth)), 0);
  if (image.kind == ImageKind::Indexed) {
    for (size_t i = 0; i < image.palette.size() && i < 256; ++i) {
      uint8_t* e = &source->palette.Entries[4 * i];
      e[0] = image.palette[i].blue;
      e[1] = image.palette[i].green;
      e[2] = image.palette[i].red;
      e[3] = 0;
    }
  }
  std::unique_ptr<BitmapDescriptor> bitmap(new BitmapDescriptor(source->prepared));

  SaveOptions options{};
  options.Flags = insert ? uint32_t(SaveOptionInsert) : replace ? uint32_t(SaveOptionReplace) : 0u;
  // Past the end, so that a plain --multi appends whatever the file holds.
  options.PageNumber = pageGiven ? static_cast<int32_t>(page) : 0x7FFFFFFF;

  // Page 1 without --insert or --replace starts the file afresh: nothing of it is copied.
  OutputRequest outputRequest;
  outputRequest.use = multi ? OutputUse::Edit : OutputUse::SinglePage;
  outputRequest.inPlace = inPlace;
  outputRequest.copyOriginal = insert || replace || !pageGiven || page != 1;
  outputRequest.inputs = {in};
  OutputPlan plan;
  if (!PrepareOutput(out, outputRequest, &plan, &error)) return ReportOutputError(out, error);

  const std::string target = WritePath(plan);
  SaveRequest request{};
  request.FileName = target.c_str();
  request.Bitmap = bitmap.get();
  request.BitsPerPixel = source->depth;
  request.FormatCode = multi ? (unpacked ? FormatIlbmCatRaw : FormatIlbmCat) : (unpacked ? FormatIlbmRaw : FormatIlbm);
  request.Flags = 0;
  request.UserData = reinterpret_cast<HostValue>(source.get());
  request.Options = &options;
  request.Begin = BeginSave;
  request.End = EndSave;
  request.Row = SaveRow;
  int32_t result = module.save(&request);
  if (result != ResultSuccess) {
    AbandonOutput(&plan);
    return ReportFailure(out, result);
  }
  if (!CommitOutput(&plan, &error)) return ReportOutputError(out, error);
  return 0;
}
