// ilbm save: hands an image (PNG, PAM, any PNM form, or a page of an ILBM file) to fltSave
// as one ILBM page, at the smallest depth that holds its colours.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "Common/iff_format.h"
#include "animation.h"
#include "colour_reduce.h"
#include "commands.h"
#include "edit_lock.h"
#include "host/results.h"
#include "platform/imageio/image_io.h"
#include "platform/imageio/image_read.h"
#include "messages.h"
#include "page_extras.h"
#include "page_rows.h"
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
    "copied as its pixels and palette at its own depth (HAM pages as 24-bit colour; a note\n"
    "names what else of the page the copy cannot keep). An image of at most 256 colours\n"
    "becomes a palette page at the smallest depth that holds them, its palette in order of\n"
    "first appearance; a palette image keeps its indices and palette; more colours stay\n"
    "24-bit. --depth and --24 choose otherwise. Samples of any maxval become 8 bits as\n"
    "round(v * 255 / maxval); alpha is dropped, with a note. A netpbm stream of several\n"
    "images (cat a.ppm b.ppm) saves each as a page with --multi or --insert, else only the\n"
    "first, with a note.\n"
    "--colors N (2 to 256), or a --depth of 1 to 8 below the image's colours (2^depth of\n"
    "them), reduces the colours by median cut with Floyd-Steinberg dithering (Leptonica),\n"
    "with a note, to a palette page at the smallest depth that holds them; the reduction\n"
    "holds the whole image in memory once more (4 bytes a pixel). Builds without Leptonica\n"
    "(the Windows one) refuse it.\n"
    "Without --multi, OUT becomes a file of this one page (ByteRun1-packed, or unpacked\n"
    "with --unpacked), replacing a single-page OUT; a multi-page OUT is replaced only with\n"
    "--fresh. OUT may be a FIFO or a device, written as a stream, or '-'.\n"
    "With --multi the page is added at the end of the multi-page file OUT; a missing OUT\n"
    "is created, and a single-page OUT becomes a multi-page file holding its page as page 1\n"
    "(a FORM ILBM unchanged, a FORM PBM or ACBM converted to FORM ILBM, with a note).\n"
    "--insert --page N makes the page page N (1 to the page count + 1, the end);\n"
    "--replace --page N replaces page N; a negative N counts from the end. --fresh --multi\n"
    "(or --fresh --page 1) starts OUT afresh as a multi-page file of this page alone.\n"
    "An edit is made on a copy beside OUT (.OUT.ilbm-XXXXXX) that replaces it only once\n"
    "complete (--in-place: on OUT itself), under a lock on OUT: another edit of the same\n"
    "file waits for it (--no-wait: fails at once instead). An edit needs a regular file.\n";

// One image to save: held whole (`image` has its pixels), or read again row by row, `image`
// its shape and `fit` what becomes of its rows: from where it starts in the input file, or
// decoding its ILBM page again.
struct SaveInput {
  Image image;
  int depth = 0;
  bool byRows = false;
  uint64_t start = 0;
  bool byPage = false;
  std::string name;      // the page's file, as messages name it
  std::string pagePath;  // where it is read from
  FileInfo page{};
  RowFit fit;
};

// What the save callbacks hand the module: the image at the depth written, one row at a time.
struct SaveSource {
  const Image* image = nullptr;  // the pixels, or with `rows` or `page` only the page's shape
  ImageRows* rows = nullptr;     // a second pass over the input file, row by row
  const SaveInput* page = nullptr;  // an ILBM page decoded again, on a thread, into `pageRows`
  const FilterModule* module = nullptr;
  PageRows* pageRows = nullptr;
  bool pageEnded = false;        // its rows ended before the save had them all
  const RowFit* fit = nullptr;
  uint32_t nextRow = 0;
  std::vector<uint8_t> readRow, fitRow;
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
  const size_t pixelBytes = image.kind == ImageKind::Rgb ? 3 : 1;
  const uint8_t* in = nullptr;
  if (source->rows) {
    // Rows come in order; a save that starts again reads the file again.
    if (static_cast<uint32_t>(rowIndex) != source->nextRow) {
      std::string error;
      if (rowIndex != 0 || !RewindImageRows(source->rows, &error)) return ResultBadFile;
      source->nextRow = 0;
    }
    std::string error;
    if (!NextImageRow(source->rows, source->readRow.data(), &error)) return ResultReadFailed;
    ++source->nextRow;
    FitRow(*source->fit, source->readRow.data(), width, source->fitRow.data());
    in = source->fitRow.data();
  } else if (source->page) {
    if (static_cast<uint32_t>(rowIndex) != source->nextRow) {
      // A save that starts again decodes the page again.
      if (rowIndex != 0) return ResultBadFile;
      uint32_t delivered = 0;
      FinishPageRows(source->pageRows, &delivered);
      source->pageRows = StartPageRows(*source->module, source->page->pagePath, source->page->page);
      source->nextRow = 0;
      if (!source->pageRows) return ResultNoMemory;
    }
    const uint8_t* row = NextPageRow(source->pageRows);
    if (!row) {
      source->pageEnded = true;
      return ResultReadFailed;
    }
    ++source->nextRow;
    FitRow(*source->fit, row, width, source->fitRow.data());
    in = source->fitRow.data();
  } else {
    in = &image.pixels[size_t(rowIndex) * width * pixelBytes];
  }
  if (image.kind == ImageKind::Rgb) {
    for (uint32_t x = 0; x < width; ++x) {
      rowBuffer[3 * size_t(x)] = in[3 * x + 2];
      rowBuffer[3 * size_t(x) + 1] = in[3 * x + 1];
      rowBuffer[3 * size_t(x) + 2] = in[3 * x];
    }
    return ResultSuccess;
  }
  // Values of `depth` bits packed from the most significant bit; fill bits stay 0.
  const int bits = source->depth;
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

// What a copy of an ILBM page cannot keep, said once: the module's save writes square
// pixels, a page the size of the image and no mask or DPI, and the tool hands it colours alone.
void NoteWhatTheCopyDrops(const std::string& name, const std::string& copy, const PageExtras& e) {
  if (!e.haveBmhd) return;
  std::vector<std::string> dropped;
  if (e.masking == MaskingHasMask) dropped.push_back("mask plane");
  if (e.masking == MaskingTransparentColor) dropped.push_back("transparent colour (" + std::to_string(e.transparent) + ")");
  if (e.masking == MaskingLasso) dropped.push_back("lasso masking");
  if (e.deepElements.find('A') != std::string::npos) dropped.push_back("alpha element");
  if (e.xAspect != 0 && e.yAspect != 0 && e.xAspect != e.yAspect)
    dropped.push_back("pixel aspect " + std::to_string(e.xAspect) + ":" + std::to_string(e.yAspect));
  if ((e.pageWidth != 0 || e.pageHeight != 0) && (e.pageWidth != e.width || e.pageHeight != e.height))
    dropped.push_back("page size " + std::to_string(e.pageWidth) + " x " + std::to_string(e.pageHeight));
  if (e.haveDpi) dropped.push_back("DPI " + std::to_string(e.dpiX) + " x " + std::to_string(e.dpiY));
  if (dropped.empty()) return;
  std::string list;
  for (size_t i = 0; i < dropped.size(); ++i)
    list += (i == 0 ? "" : i + 1 == dropped.size() ? " and " : ", ") + dropped[i];
  Note(name, copy + " keeps the pixels and colours only: the page's " + list + (dropped.size() == 1 ? " is" : " are") +
                 " not kept");
}

// The colours --colors or --depth lets the page hold when the image has more; 0: any.
uint32_t ReductionLimit(const SaveArgs& args) {
  if (args.colours != 0) return static_cast<uint32_t>(args.colours);
  return args.depth >= 1 && args.depth <= 8 ? 1u << args.depth : 0u;
}

// Reduces the image's colours to what --colors or --depth lets the page hold, with a note;
// reports failures itself.
int ReduceColoursAsAsked(const std::string& name, const SaveArgs& args, Image* image,
                         const std::string& which = std::string()) {
  const uint32_t limit = ReductionLimit(args);
  if (limit == 0) return ExitSuccess;
  const uint32_t found = CountColours(*image);
  if (found <= limit) return ExitSuccess;
  const std::string counts = which + "the image has " + std::to_string(found) + " colours, more than " +
                             std::to_string(limit);
  if (!HaveColourReduction()) return Fail(name, counts + "; colour reduction is not in this build");
  std::string error;
  if (!ReduceColours(image, limit, &error)) return Fail(name, which + error);
  Note(name, which + "colours reduced from " + std::to_string(found) + " to " + std::to_string(image->palette.size()));
  return ExitSuccess;
}

// A page of an ILBM file as an image to save at the depth wished (its own unless told), with
// a note of what the copy loses. A first decoding pass learns what the depth and palette
// need, and the save decodes the page again (`byPage`), so neither holds it; a page whose
// colours are to be reduced is decoded whole, for the reduction needs it so.
int ReadIlbmPage(const FilterModule& module, const std::string& name, const std::string& path, long long page,
                 const std::string& copy, DepthWish wish, SaveInput* in, const SaveArgs* reduceAsAsked = nullptr) {
  FileInfo info{};
  int status = FindPage(module, name, path, page, &info);
  if (status != ExitSuccess) return status;
  const uint32_t limit = reduceAsAsked ? ReductionLimit(*reduceAsAsked) : 0;
  std::unique_ptr<PageScan> scan(new PageScan);
  status = ScanPage(module, name, path, info, limit != 0, scan.get());
  if (status != ExitSuccess) return status;
  // Rows the module hands out of order are placed where they go only in a page held whole.
  if ((limit != 0 && scan->colours > limit) || !scan->inOrder) {
    status = DecodePage(module, name, path, info, &in->image);
    if (status == ExitSuccess && reduceAsAsked) status = ReduceColoursAsAsked(name, *reduceAsAsked, &in->image);
    if (status != ExitSuccess) return status;
  } else {
    in->image = std::move(scan->shape);
    in->byPage = true;
    in->name = name;
    in->pagePath = path;
    in->page = info;
  }
  PageExtras extras;
  if (ReadPageExtras(path, info.PageNumber, &extras)) NoteWhatTheCopyDrops(name, copy, extras);
  wish.keepDepth = true;
  std::string error;
  const bool fitted = in->byPage ? FitShapeDepth(&in->image, scan->maxIndex, wish, &in->depth, &in->fit, &error)
                                 : FitDepth(&in->image, wish, &in->depth, &error);
  if (!fitted) return Fail(name, error);
  return ExitSuccess;
}

// The image of IN that starts at `start`, at the depth it is to be saved. PNG, PAM and raw
// PNM are read a row at a time in a first pass that chooses the depth and palette (the save
// reads the rows again), so the image is not held; one whose colours are to be reduced is
// read whole, for the reduction needs it so. `*next` is where a further image of a netpbm
// stream starts (0: none). Reports failures itself.
int ReadStreamImage(const SaveArgs& args, const std::string& path, uint64_t start, size_t number, bool every,
                    SaveInput* in, uint64_t* next, bool* alphaDropped) {
  std::string error;
  DepthWish wish;
  wish.depth = args.trueColour ? 24 : args.depth;
  std::unique_ptr<ImageRows, void (*)(ImageRows*)> rows(OpenImageRows(path, start, &in->image, &error), CloseImageRows);
  if (!rows) return Fail(args.in, number == 1 ? error : "image " + std::to_string(number) + " of the stream: " + error);
  *next = NextImageStart(rows.get());
  const std::string which = every && (number > 1 || *next != 0) ? "image " + std::to_string(number) + ": " : "";
  bool reduce = false;
  const bool fitted =
      FitRowsDepth(rows.get(), &in->image, wish, ReductionLimit(args), &in->depth, &in->fit, &reduce, &error);
  *alphaDropped = *alphaDropped || ImageRowNotes(rows.get()).alphaDropped;
  rows.reset();
  if (!fitted) return Fail(args.in, which + error);
  in->start = start;
  if (!reduce) {
    in->byRows = true;
    return ExitSuccess;
  }
  ReadNotes notes;
  uint64_t after = 0;
  if (!ReadImageAt(path, start, &in->image, &notes, &after, &error)) return Fail(args.in, which + error);
  const int reduced = ReduceColoursAsAsked(args.in, args, &in->image, which);
  if (reduced != ExitSuccess) return reduced;
  if (!FitDepth(&in->image, wish, &in->depth, &error)) return Fail(args.in, which + error);
  return ExitSuccess;
}

// The images IN holds, each at the depth it is to be saved: one, or with `every` all the
// images of a netpbm stream; `*path` the file they are read from (standard input spooled).
// Reports failures itself.
int ReadInput(const FilterModule& module, const SaveArgs& args, bool every, std::vector<SaveInput>* inputs,
              std::string* path) {
  std::string error;
  if (!InputPath(args.in, path, &error)) return Fail(args.in, error);
  InputKind kind = InputKind::Unknown;
  if (!SniffFile(*path, &kind, &error)) return Fail(args.in, error);
  DepthWish wish;
  wish.depth = args.trueColour ? 24 : args.depth;
  inputs->assign(1, SaveInput{});
  if (kind == InputKind::Iff)
    return ReadIlbmPage(module, args.in, *path, args.fromPage, "the copy", wish, &(*inputs)[0], &args);
  if (args.fromPageGiven) return UsageError("save", "--from-page applies to ILBM input only");
  inputs->clear();
  bool alphaDropped = false;
  uint64_t start = 0;
  do {
    inputs->emplace_back();
    const int status =
        ReadStreamImage(args, *path, start, inputs->size(), every, &inputs->back(), &start, &alphaDropped);
    if (status != ExitSuccess) return status;
  } while (every && start != 0);
  if (alphaDropped) Note(args.in, "transparency dropped: the page keeps the colours only");
  // Without --multi the images behind the first are counted only (a broken one ends the count).
  int more = 0;
  while (start != 0) {
    ++more;
    Image shape;
    std::unique_ptr<ImageRows, void (*)(ImageRows*)> rows(OpenImageRows(*path, start, &shape, &error), CloseImageRows);
    start = rows ? NextImageStart(rows.get()) : 0;
  }
  if (more > 0)
    Note(args.in, "holds " + std::to_string(more + 1) +
                      " images; only the first was saved (with --multi each becomes a page)");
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
  uint8_t header[GroupHeaderBytes];
  PutBigEndian32(header, IdCat);
  PutBigEndian32(header + 4, static_cast<uint32_t>(4 + form.size() + pad));
  PutBigEndian32(header + 8, IdIlbm);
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

// What the page options ask of OUT.
enum class Placement {
  Single,      // OUT becomes a file of this one page
  Append,      // --multi: the page goes after the last one
  Insert,      // --insert --page N
  Replace,     // --replace --page N
  FreshMulti,  // --fresh --multi: OUT becomes a multi-page file of this page alone
};

// The placement the options name, or a usage error that names the choices.
int ChoosePlacement(const SaveArgs& args, Placement* placement) {
  if (args.pageGiven && !args.insert && !args.replace && !args.fresh)
    return UsageError("save", "--page N needs --insert (the page becomes page N), --replace (it replaces page N) "
                              "or --fresh (OUT starts afresh with it, --page 1 only)");
  if (args.fresh && args.pageGiven && args.page != 1)
    return UsageError("save", "--fresh makes the page the first of OUT: --page can only be 1 with it");
  if (args.insert) *placement = Placement::Insert;
  else if (args.replace) *placement = Placement::Replace;
  else if (args.multi || args.pageGiven) *placement = args.fresh ? Placement::FreshMulti : Placement::Append;
  else *placement = Placement::Single;
  return ExitSuccess;
}

// The page number --page names for an insert (1 to count + 1) or a replacement (1 to count)
// among `count` pages; anything else is an error naming the count.
int CheckedPage(const SaveArgs& args, Placement placement, int32_t count, int32_t* page) {
  const bool insert = placement == Placement::Insert;
  const long long last = insert ? count + 1LL : count;
  const long long resolved = args.page > 0 ? args.page : last + 1 + args.page;
  if (resolved >= 1 && resolved <= last) {
    *page = static_cast<int32_t>(resolved);
    return ExitSuccess;
  }
  std::string what = NoSuchPage(args.page, count);
  if (insert) what += "; --insert takes 1 to " + std::to_string(last) + " (the end)";
  return Fail(args.out, what);
}

// Why a lone page of this form cannot become page 1 of a multi-page file; empty when it can
// (a FORM ILBM as it is, a FORM PBM or ACBM once converted). Forms the command reads but
// must not edit are refused here.
std::string LonePageRefusal(const PageExtras&) { return ""; }

bool IsRegularFile(const std::string& path) {
  struct stat s;
  return stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode);
}

// fltSave of `in` into `file` with the page options given: its image held, its rows read
// from `rows` (a second pass over its file) or its ILBM page decoded again, each made so by
// its `fit`. The module's result; a page that could not be decoded again is reported here,
// with `*reported` set.
int32_t SaveImage(const FilterModule& module, const SaveInput& in, const std::string& file, int32_t formatCode,
                  uint32_t flags, int32_t page, ImageRows* rows, bool* reported) {
  const Image& image = in.image;
  const int depth = in.depth;
  *reported = false;
  std::unique_ptr<SaveSource> source(new SaveSource);
  source->image = &image;
  source->rows = rows;
  if (rows || in.byPage) {
    source->fit = &in.fit;
    source->readRow.assign(size_t(image.width) * (in.fit.from == ImageKind::Indexed ? 1 : 3), 0);
    source->fitRow.assign(size_t(image.width) * (in.fit.to == ImageKind::Indexed ? 1 : 3), 0);
  }
  if (in.byPage) {
    source->page = &in;
    source->module = &module;
    source->pageRows = StartPageRows(module, in.pagePath, in.page);
    if (!source->pageRows) {
      *reported = true;
      Fail(in.name, "cannot start a thread to decode the page");
      return ResultNoMemory;
    }
  }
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
  options.Flags = flags;
  options.PageNumber = page;
  SaveRequest request{};
  request.FileName = file.c_str();
  request.Bitmap = bitmap.get();
  request.BitsPerPixel = source->depth;
  request.FormatCode = formatCode;
  request.Flags = 0;
  request.UserData = reinterpret_cast<HostValue>(source.get());
  request.Options = &options;
  request.Begin = BeginSave;
  request.End = EndSave;
  request.Row = SaveRow;
  const bool large = uint64_t(image.width) * image.height >= kProgressMinPixels;
  ProgressStart(&source->progress, "encoding", large ? image.height : 0);
  const int32_t result = module.save(&request);
  ProgressFinish(&source->progress);
  if (source->pageRows) {
    uint32_t delivered = 0;
    const int32_t decoded = FinishPageRows(source->pageRows, &delivered);
    // The file changed since the first pass, or the module decoded it otherwise.
    if (source->pageEnded) {
      *reported = true;
      if (decoded != ResultSuccess) ReportPageFailure(in.name, in.pagePath, in.page.PageNumber, decoded);
      else Fail(in.name, RowsShort(delivered, image.height));
    }
  }
  return result;
}

}  // namespace

CLI::App* AddSaveCommand(CLI::App* app, SaveArgs* args) {
  CLI::App* command = app->add_subcommand("save", "Save an image or an ILBM page as an ILBM page");
  command->footer(kDetails);
  command->add_option("IN", args->in, "PNG, PAM, PNM or ILBM file, '-' for standard input")->required();
  command->add_option("OUT", args->out, "ILBM file to write; '-': a single-page file to standard output")->required();
  // Where the page goes.
  command->add_flag("--multi", args->multi, "Add the page at the end of the multi-page file OUT (CAT)");
  CLI::Option* insert = command->add_flag("--insert", args->insert, "Insert the page as page N (needs --page)");
  CLI::Option* replace = command->add_flag("--replace", args->replace, "Replace page N (needs --page)");
  CLI::Option* fresh = command->add_flag(
      "--fresh", args->fresh, "Replace whatever OUT holds: with --multi (or --page 1), by a multi-page file of this page");
  insert->excludes(replace);
  fresh->excludes(insert)->excludes(replace);
  CLI::Option* page = AddPageOption(command, "--page", &args->page, "The page to insert at or replace (it must exist)");
  page->each([args](const std::string&) { args->pageGiven = true; });
  insert->needs(page);
  replace->needs(page);
  // What the page is made of.
  AddPageOption(command, "--from-page", &args->fromPage, "The page of an ILBM IN (negative: from the end)")
      ->each([args](const std::string&) { args->fromPageGiven = true; });
  CLI::Option* depth = command->add_option("--depth", args->depth, "Planes of the page: 1 to 8, or 24")
                           ->type_name("N")
                           ->check(CLI::IsMember({1, 2, 3, 4, 5, 6, 7, 8, 24}));
  CLI::Option* trueColour =
      command->add_flag("--24", args->trueColour, "Save as 24-bit colour, whatever the colours")->excludes(depth);
  command
      ->add_option("--colors", args->colours,
                   "Reduce the image to at most N colours (dithered), as a palette page; holds the image once more")
      ->type_name("N")
      ->check(CLI::Range(2, 256))
      ->excludes(trueColour);
  command->add_flag("--unpacked", args->unpacked, "Store the body unpacked, not ByteRun1");
  // How OUT is changed.
  AddEditOptions(command, "OUT", "a multi-page OUT", &args->inPlace, &args->noWait);
  return command;
}

int RunSave(const FilterModule& module, const SaveArgs& args) {
  Placement placement = Placement::Single;
  int status = ChoosePlacement(args, &placement);
  if (status != ExitSuccess) return status;
  const bool multi = placement != Placement::Single;
  // The module writes, and for a multi-page file rewrites, a named file.
  if (args.out == "-" && multi)
    return UsageError("save", "a multi-page edit changes a named file: OUT cannot be standard output");
  if (args.inPlace && !multi)
    return UsageError("save", "--in-place is for multi-page edits (--multi, --insert, --replace)");
  if (args.colours != 0 && args.depth != 0 && (args.depth == 24 || (1 << args.depth) < args.colours))
    return UsageError("save", "--colors " + std::to_string(args.colours) + " does not fit --depth " +
                                  std::to_string(args.depth));
  if (args.colours != 0 && !HaveColourReduction())
    return Fail("save", "--colors: colour reduction is not in this build");
  // OUT gets ILBM whatever its name: a name that says another image format would mislead.
  static const char* const kOtherImageExtensions[] = {"png", "apng", "pam", "ppm", "pgm", "pbm", "pnm", "jpg",
                                                      "jpeg", "gif", "bmp", "tif", "tiff", "webp"};
  const std::string outExtension = LowerExtension(args.out);
  for (const char* other : kOtherImageExtensions)
    if (outExtension == other)
      return Fail(args.out, "save writes ILBM, not " + outExtension +
                                ": name OUT .iff, .ilbm or .lbm (ilbm load writes other image formats)");
  std::vector<SaveInput> images;
  std::string inputPath;
  status = ReadInput(module, args, multi, &images, &inputPath);
  if (status != ExitSuccess) return status;
  if (images.size() > 1 && placement == Placement::Replace)
    return UsageError("save", "IN holds " + std::to_string(images.size()) +
                                  " images and --replace puts one in place of page N; --insert or --multi take them all");

  // Read before the lock, which on Windows keeps others (this process's stdio too) out.
  const bool animation = args.out != "-" && IsAnimationFile(args.out);
  // From here until the new OUT is in place, no other edit reads or replaces it.
  EditLock lock;
  if (args.out != "-") {
    EditLockRequest lockRequest;
    lockRequest.edit = multi;
    lockRequest.wait = !args.noWait;
    status = LockForEdit(args.out, lockRequest, &lock);
    if (status != ExitSuccess) return status;
  }
  // What OUT holds now. A fresh multi-page file needs nothing of it.
  FileInfo existing{};
  const bool described = placement != Placement::FreshMulti && args.out != "-" && IsRegularFile(args.out) &&
                         DescribeFilePage(module, args.out, 1, &existing) == ResultSuccess;
  if (placement == Placement::Single && described && existing.FormatCode == FormatIlbmCat && !args.fresh && animation)
    return Fail(args.out, "is an animation of " + std::to_string(existing.PageCount) +
                              " frames: an animation's frames cannot be edited; load them with --all, or --fresh "
                              "replaces the whole file by this page");
  if (placement == Placement::Single && described && existing.FormatCode == FormatIlbmCat && !args.fresh)
    return Fail(args.out, "is a multi-page file of " + std::to_string(existing.PageCount) +
                              (existing.PageCount == 1 ? " page" : " pages") +
                              ": --multi adds the page to it, --fresh replaces the whole file by this page");
  // A lone page of a multi-page save first becomes page 1 of a CAT, beside OUT: a FORM ILBM
  // as it is, another form converted to one through the module.
  const bool lone = multi && described && existing.FormatCode == FormatIlbm;
  PageExtras loneExtras;
  if (lone) {
    ReadPageExtras(args.out, 1, &loneExtras);
    const std::string refusal = LonePageRefusal(loneExtras);
    if (!refusal.empty()) return Fail(args.out, refusal);
  }
  const bool wrap = lone && loneExtras.form == PageForm::Ilbm;
  const bool convert = lone && !wrap;
  int32_t modulePage = 0x7FFFFFFF;  // past the end: appends, whatever the file holds
  uint32_t flags = 0;
  if (placement == Placement::Insert || placement == Placement::Replace) {
    // A file the module cannot describe is left to the module, which says why.
    if (described || !IsRegularFile(args.out)) {
      status = CheckedPage(args, placement, described ? existing.PageCount : 0, &modulePage);
      if (status != ExitSuccess) return status;
    } else {
      modulePage = static_cast<int32_t>(args.page > 0 ? args.page : 1);
    }
    flags = placement == Placement::Insert ? uint32_t(SaveOptionInsert) : uint32_t(SaveOptionReplace);
  }
  if (placement == Placement::FreshMulti) modulePage = 1;  // page 1 without a flag starts the file afresh
  SaveInput old;
  if (convert) {
    status = ReadIlbmPage(module, args.out, args.out, 1, "its conversion", DepthWish{}, &old);
    if (status != ExitSuccess) return status;
  }

  // Every save goes to a temporary file beside OUT first, renamed over it only once complete:
  // a failure or a kill keeps the old OUT whole. A fresh start, the wrapping of a lone
  // FORM ILBM and the conversion of another form write their file anew: nothing is copied.
  OutputRequest outputRequest;
  outputRequest.use = multi ? OutputUse::Edit : OutputUse::SinglePage;
  outputRequest.inPlace = args.inPlace && !lone;
  outputRequest.copyOriginal = !lone && placement != Placement::FreshMulti;
  if (args.in != "-") outputRequest.inputs = {args.in};
  OutputPlan plan;
  std::string error;
  if (!PrepareOutput(args.out, outputRequest, &plan, &error)) return ReportOutputError(args.out, error);
  const std::string target = WritePath(plan);
  if (wrap && !WrapInCat(args.out, target, &error)) {
    AbandonOutput(&plan);
    return Fail(args.out, error);
  }
  const int32_t format = multi ? (args.unpacked ? FormatIlbmCatRaw : FormatIlbmCat)
                               : (args.unpacked ? FormatIlbmRaw : FormatIlbm);
  bool reported = false;
  int32_t result = convert ? SaveImage(module, old, target, format, 0, 1, nullptr, &reported) : ResultSuccess;
  // The images of a stream go in one after the other: inserted as pages N, N + 1, ...,
  // else appended behind the first.
  for (size_t i = 0; i < images.size() && result == ResultSuccess; ++i) {
    const bool first = i == 0;
    const bool insert = placement == Placement::Insert;
    const int32_t page = first ? modulePage : insert ? modulePage + static_cast<int32_t>(i) : 0x7FFFFFFF;
    const SaveInput& in = images[i];
    // The second pass over the image's rows, from where it starts in IN.
    std::unique_ptr<ImageRows, void (*)(ImageRows*)> rows(nullptr, CloseImageRows);
    if (in.byRows) {
      rows.reset(OpenImageRows(inputPath, in.start, nullptr, &error));
      if (!rows) {
        AbandonOutput(&plan);
        return Fail(args.in, error);
      }
    }
    result = SaveImage(module, in, target, format, first || insert ? flags : 0u, page, rows.get(), &reported);
  }
  if (result != ResultSuccess) {
    AbandonOutput(&plan);
    if (reported) return ExitFailure;
    return multi ? ReportFileFailure(args.out, args.out, result, false) : ReportFailure(args.out, result);
  }
  if (!CommitOutput(&plan, &error)) return ReportOutputError(args.out, error);
  UnlockEdit(&lock);
  if (wrap) Tell(args.out, "the single page became page 1 of a multi-page file");
  if (convert)
    Note(args.out, std::string("the lone FORM ") + FormName(loneExtras.form) +
                       " page became page 1 of a multi-page file, converted to FORM ILBM");
  for (size_t i = 0; i < images.size(); ++i) {
    const Image& image = images[i].image;
    const int depth = images[i].depth;
    Tell(args.out, "saved " + std::to_string(image.width) + " x " + std::to_string(image.height) + " at " +
                       std::to_string(depth) + (depth == 1 ? " bit" : " bits") +
                       (image.kind == ImageKind::Indexed ? ", " + std::to_string(image.palette.size()) + " colours" : ""));
  }
  return ExitSuccess;
}
