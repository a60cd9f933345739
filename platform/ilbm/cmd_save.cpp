// ilbm save: hands an image (PNG, PAM, any PNM form, or a page of an ILBM file) to fltSave
// as one ILBM page, at the smallest depth that holds its colours.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Common/iff_format.h"
#include "commands.h"
#include "host/results.h"
#include "platform/imageio/image_io.h"
#include "platform/imageio/image_read.h"
#include "messages.h"
#include "pages.h"
#include "palette_fit.h"
#include "progress.h"
#include "refusals.h"
#include "safe_output.h"
#include "stdin_input.h"

namespace {

const char* const kDetails =
    "Saves IN as an ILBM page. IN is known by its content: PNG, PAM, any PNM (P1 to P6,\n"
    "plain or raw, any maxval), or an ILBM file, whose page --from-page N (default 1) is\n"
    "copied as its pixels and palette at its own depth (HAM pages as 24-bit colour).\n"
    "An image of at most 256 colours becomes a palette page at the smallest depth that\n"
    "holds them, its palette in order of first appearance; a palette image keeps its\n"
    "indices and palette; more colours stay 24-bit. --depth and --24 choose otherwise.\n"
    "Samples of any maxval become 8 bits as round(v * 255 / maxval); alpha is dropped,\n"
    "with a note. Without --multi, OUT becomes a file of this one page (ByteRun1-packed,\n"
    "or unpacked with --unpacked); an existing OUT is replaced only once the new file is\n"
    "complete. With --multi the page goes into the multi-page file OUT, which is changed\n"
    "in place; a missing OUT is created, and a single-page OUT becomes a multi-page file\n"
    "holding its page unchanged as page 1. --page, --insert and --replace imply --multi.\n"
    "With --insert or --replace, --page N is the new page's number (negative: from the\n"
    "end; past the end, --insert appends and --replace replaces the last page). Alone,\n"
    "--page 1 starts OUT afresh with just this page, and any other N appends.\n";

// What the save callbacks hand the module: the image at the depth written, one row at a time.
struct SaveSource {
  const Image* image = nullptr;
  int32_t depth = 0;
  BitmapDescriptor prepared{};
  std::vector<uint8_t> rowBuffer;
  PaletteRecord palette{};
  Progress progress{};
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
  ProgressAdvance(&source->progress, static_cast<uint64_t>(rowIndex) + 1);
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

// The image IN holds, at the depth it is to be saved; reports failures itself.
int ReadInput(const FilterModule& module, const SaveArgs& args, Image* image, int* depth) {
  std::string path, error;
  if (!InputPath(args.in, &path, &error)) return Fail(args.in, error);
  InputKind kind = InputKind::Unknown;
  if (!SniffFile(path, &kind, &error)) return Fail(args.in, error);
  DepthWish wish;
  wish.depth = args.trueColour ? 24 : args.depth;
  if (kind == InputKind::Iff) {
    FileInfo info{};
    int status = FindPage(module, args.in, path, args.fromPage, &info);
    if (status == ExitSuccess) status = DecodePage(module, args.in, path, info, image);
    if (status != ExitSuccess) return status;
    wish.keepDepth = true;
  } else {
    if (args.fromPageGiven) return UsageError("save", "--from-page applies to ILBM input only");
    ReadNotes notes;
    if (!ReadImageWithNotes(path, image, &notes, &error)) return Fail(args.in, error);
    if (notes.alphaDropped) Note(args.in, "transparency dropped: the page keeps the colours only");
  }
  if (!FitDepth(image, wish, depth, &error)) return Fail(args.in, error);
  return ExitSuccess;
}

// A multi-page file at `to` holding the single page of `from` byte for byte as its only member.
bool WrapInCat(const std::string& from, const std::string& to, std::string* error) {
  std::vector<uint8_t> form;
  FILE* in = std::fopen(from.c_str(), "rb");
  if (!in) {
    *error = std::string("cannot open the file for reading: ") + std::strerror(errno);
    return false;
  }
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) form.insert(form.end(), buffer, buffer + n);
  const bool readFailed = std::ferror(in) != 0;
  std::fclose(in);
  if (readFailed || form.size() > 0x7FFFFFF0u) {
    *error = readFailed ? "read failed" : "file too large";
    return false;
  }
  // An odd-sized member is followed by a pad byte that its size does not count.
  const size_t pad = form.size() & 1;
  uint8_t header[12] = {'C', 'A', 'T', ' ', 0, 0, 0, 0, 'I', 'L', 'B', 'M'};
  PutBigEndian32(header + 4, static_cast<uint32_t>(4 + form.size() + pad));
  FILE* out = std::fopen(to.c_str(), "wb");
  if (!out) {
    *error = std::string("cannot create ") + to + ": " + std::strerror(errno);
    return false;
  }
  const uint8_t zero = 0;
  bool ok = std::fwrite(header, 1, sizeof header, out) == sizeof header &&
            std::fwrite(form.data(), 1, form.size(), out) == form.size() &&
            (pad == 0 || std::fwrite(&zero, 1, 1, out) == 1);
  if (std::fclose(out) != 0) ok = false;
  if (!ok) {
    *error = std::string("write failed: ") + std::strerror(errno);
    std::remove(to.c_str());
  }
  return ok;
}

// The page number the module gets; an out-of-range negative --page is refused here.
int ModulePage(const SaveArgs& args, int32_t count, int32_t* page) {
  // Past the end, so that a plain --multi appends whatever the file holds.
  *page = 0x7FFFFFFF;
  if (!args.pageGiven) return ExitSuccess;
  if (args.page > 0) {
    *page = static_cast<int32_t>(args.page);
    return ExitSuccess;
  }
  if (!args.insert && !args.replace)
    return UsageError("save", "--page alone takes a positive N; use --insert or --replace for others");
  // Counted from the end of the file as it is after the save: -1 is then the last page.
  const long long resolved = (args.insert ? count + 2LL : count + 1LL) + args.page;
  if (resolved < 1 || count < 1) return Fail(args.out, NoSuchPage(args.page, count));
  *page = static_cast<int32_t>(resolved);
  return ExitSuccess;
}

}  // namespace

CLI::App* AddSaveCommand(CLI::App* app, SaveArgs* args) {
  CLI::App* command = app->add_subcommand("save", "Save an image or an ILBM page as an ILBM page");
  command->footer(kDetails);
  command->add_option("IN", args->in, "PNG, PAM, PNM or ILBM file, '-' for standard input")->required();
  command->add_option("OUT", args->out, "ILBM file to write; '-': a single-page file to standard output")->required();
  command->add_flag("--multi", args->multi, "OUT is a multi-page file (CAT)");
  command->add_flag("--unpacked", args->unpacked, "Store the body unpacked, not ByteRun1");
  CLI::Option* insert = command->add_flag("--insert", args->insert, "Insert the page as page N (needs --page)");
  CLI::Option* replace = command->add_flag("--replace", args->replace, "Replace page N (needs --page)");
  insert->excludes(replace);
  CLI::Option* page = AddPageOption(command, "--page", &args->page, "The page to insert at or replace");
  page->each([args](const std::string&) { args->pageGiven = true; });
  insert->needs(page);
  replace->needs(page);
  AddPageOption(command, "--from-page", &args->fromPage, "The page of an ILBM IN (negative: from the end)")
      ->each([args](const std::string&) { args->fromPageGiven = true; });
  CLI::Option* depth = command->add_option("--depth", args->depth, "Planes of the page: 1 to 8, or 24")
                           ->type_name("N")
                           ->check(CLI::IsMember({1, 2, 3, 4, 5, 6, 7, 8, 24}));
  command->add_flag("--24", args->trueColour, "Save as 24-bit colour, whatever the colours")->excludes(depth);
  command->add_flag("--in-place", args->inPlace,
                    "Change a multi-page OUT where it is, without a copy: quicker on a very large file, but a "
                    "kill, crash or full disk during the edit can leave it with no readable page");
  return command;
}

int RunSave(const FilterModule& module, const SaveArgs& args) {
  const bool multi = args.multi || args.pageGiven || args.insert || args.replace;
  // The module writes, and for a multi-page file rewrites, a named file.
  if (args.out == "-" && multi)
    return UsageError("save", "a multi-page edit changes a named file: OUT cannot be standard output");
  if (args.inPlace && !multi)
    return UsageError("save", "--in-place is for multi-page edits (--multi, --page, --insert, --replace)");
  Image image;
  int depth = 0;
  int status = ReadInput(module, args, &image, &depth);
  if (status != ExitSuccess) return status;

  // A single-page OUT of a multi-page save first becomes a CAT of its page, beside OUT.
  FileInfo existing{};
  const bool outIsIlbm = multi && DescribeFilePage(module, args.out, 1, &existing) == ResultSuccess;
  const bool wrap = outIsIlbm && existing.FormatCode == FormatIlbm;
  int32_t modulePage = 0;
  status = ModulePage(args, outIsIlbm ? existing.PageCount : 0, &modulePage);
  if (status != ExitSuccess) return status;

  std::unique_ptr<SaveSource> source(new SaveSource);
  source->image = &image;
  source->depth = depth;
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
  options.Flags = args.insert ? uint32_t(SaveOptionInsert) : args.replace ? uint32_t(SaveOptionReplace) : 0u;
  options.PageNumber = modulePage;

  // Every save goes to a temporary file beside OUT first, renamed over it only once complete:
  // a failure or a kill keeps the old OUT whole. Page 1 without --insert or --replace starts
  // the file afresh, and the wrapping of a single page writes its own CAT: nothing is copied.
  OutputRequest outputRequest;
  outputRequest.use = multi ? OutputUse::Edit : OutputUse::SinglePage;
  outputRequest.inPlace = args.inPlace && !wrap;
  outputRequest.copyOriginal = !wrap && (args.insert || args.replace || !args.pageGiven || args.page != 1);
  if (args.in != "-") outputRequest.inputs = {args.in};
  OutputPlan plan;
  std::string error;
  if (!PrepareOutput(args.out, outputRequest, &plan, &error)) return ReportOutputError(args.out, error);
  const std::string target = WritePath(plan);
  if (wrap && !WrapInCat(args.out, target, &error)) {
    AbandonOutput(&plan);
    return Fail(args.out, error);
  }
  SaveRequest request{};
  request.FileName = target.c_str();
  request.Bitmap = bitmap.get();
  request.BitsPerPixel = source->depth;
  request.FormatCode = multi ? (args.unpacked ? FormatIlbmCatRaw : FormatIlbmCat)
                             : (args.unpacked ? FormatIlbmRaw : FormatIlbm);
  request.Flags = 0;
  request.UserData = reinterpret_cast<HostValue>(source.get());
  request.Options = &options;
  request.Begin = BeginSave;
  request.End = EndSave;
  request.Row = SaveRow;
  const bool large = uint64_t(image.width) * image.height >= kProgressMinPixels;
  ProgressStart(&source->progress, "encoding", large ? image.height : 0);
  int32_t result = module.save(&request);
  ProgressFinish(&source->progress);
  if (result != ResultSuccess) {
    AbandonOutput(&plan);
    return multi ? ReportFileFailure(args.out, args.out, result, false) : ReportFailure(args.out, result);
  }
  if (!CommitOutput(&plan, &error)) return ReportOutputError(args.out, error);
  if (wrap) Tell(args.out, "the single page became page 1 of a multi-page file");
  Tell(args.out, "saved " + std::to_string(image.width) + " x " + std::to_string(image.height) + " at " +
                     std::to_string(depth) + (depth == 1 ? " bit" : " bits") +
                     (image.kind == ImageKind::Indexed ? ", " + std::to_string(image.palette.size()) + " colours" : ""));
  return ExitSuccess;
}
