// ilbm load: decodes pages through fltLoad and streams them out as PNG, PAM or a PNM form.
#include <CLI/CLI.hpp>

#include <errno.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <system_error>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "alpha.h"
#include "animation.h"
#include "commands.h"
#include "host/kernel.h"
#include "host/results.h"
#include "platform/imageio/image_io.h"
#include "platform/imageio/image_stream.h"
#include "messages.h"
#include "page_extras.h"
#include "pages.h"
#include "progress.h"
#include "row_pipe.h"
#include "refusals.h"
#include "safe_output.h"
#include "stdin_input.h"

namespace {

const char* const kDetails =
    "Decodes page N (default 1) of the ILBM file FILE and writes it to OUT, as PNG, PAM,\n"
    "PPM, PGM, PBM or PNM (PBM when every pixel is black or white, PGM when every one is\n"
    "grey, else PPM) by OUT's extension or --format; PGM and PBM make colour grey by\n"
    "0.299 R + 0.587 G + 0.114 B (PBM: black below half), with a note. OUT '-' is standard output,\n"
    "PAM unless --format says otherwise. Pages of 1 to 8 planes keep their palette in PNG\n"
    "(the others get the colours); 24-plane and HAM pages become 24-bit colour. An existing\n"
    "OUT is replaced only once the new image is complete. With --all every page is written,\n"
    "OUT naming each by its page number through %d (or %03d and the like), as in\n"
    "'ilbm load pages.iff --all page-%d.png'. A page's mask plane becomes alpha (RGBA PNG,\n"
    "RGB_ALPHA PAM), and so do the genlock bits of an RGB8 or RGBN page (clear where set)\n"
    "and the alpha element of a DEEP page; its transparent colour a clear palette entry (tRNS) in PNG and alpha in\n"
    "PAM. PPM, PGM and PBM hold no alpha: a note says so. --no-alpha leaves it out of any\n"
    "output and --background COLOUR paints clear pixels that colour, as the ppm tools want\n"
    "of 'ilbm load masked.iff - --background white | pnmscale 2'. PNG gets pHYs from the\n"
    "page's DPI, or its pixels' aspect.\n"
    "--partial writes a page whose data ends early (a cut file): the rows decoded before the\n"
    "end are kept, the others filled with black (clear where OUT keeps alpha; the\n"
    "background colour with --background), and standard error says at which row the data\n"
    "ended; the exit status is still 1. 'ilbm load movie.anim --all movie.apng' (or --format\n"
    "apng) writes every frame of an animation into one animated PNG, each shown for its\n"
    "ANHD reltime (1/60 s).\n";

// What the row callback streams to while the module decodes.
struct LoadTarget {
  FILE* file = nullptr;
  ImageFormat format = ImageFormat::Pam;
  StreamLayout layout;
  RowStream* stream = nullptr;
  RowPipe* pipe = nullptr;    // puts the rows into the stream on a thread of its own
  std::vector<uint8_t> row;  // one row as the stream takes it
  uint32_t rowsSeen = 0;
  std::string error;          // why the output failed, when it did
  PageAlpha alpha;            // transparency the module's rows do not carry
  std::string maskError;      // why a mask row could not be read, when one could not
  Progress progress{};  // drawn only while fltLoad decodes; a frame's rows come decoded
  bool rowThread = true;       // false for the small frames of an animation, one after another
  // An animated PNG (format Apng): `frames` frames in one stream, each begun at its first
  // row, shown for frameDelay / 60 s; restartAlpha reads the mask rows again from the top.
  uint32_t frames = 0;
  uint16_t frameDelay = 0;
  std::function<void()> restartAlpha;
  uint32_t failedFrame = 0;  // the frame the module could not compose, when one failed
  // What the module delivers: palette indices of sourceBits, or colour.
  ImageKind sourceKind = ImageKind::Rgb;
  int sourceBits = 8;
  // With a background, clear pixels take its colour and the output has no alpha; a masked
  // palette page then goes out as colour (expand), through its palette.
  bool composite = false;
  Rgb background{0, 0, 0};
  bool expand = false;
  std::vector<Rgb> sourcePalette;  // expand: the page's colours
  std::vector<uint8_t> indices;    // expand: one row of unpacked indices
  int clearIndex = -1;             // expand: the transparent colour, made opacity rows
  std::vector<uint8_t> clearRow;   // ... one row of it
  // A first pass that only learns which PNM form holds the pixels.
  bool tallyOnly = false;
  PixelTally tally;
  ~LoadTarget() { EndPageAlpha(&alpha); }
};

// Blue, green, red pixels as red, green, blue. Pixels are moved four bytes at a time (the
// fourth byte belongs to the next pixel and is overwritten by it), the last one byte by byte.
void SwapRedAndBluePlain(const uint8_t* in, uint32_t width, uint8_t* out) {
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

#if defined(__x86_64__) || defined(__i386__)
// The same as SwapRedAndBluePlain: five pixels per 16-byte shuffle, each store's last byte
// overwritten by the next step; the pixels that leave less than 16 bytes to read go plainly.
__attribute__((target("ssse3"))) void SwapRedAndBlueSsse3(const uint8_t* in, uint32_t width, uint8_t* out) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  uint32_t x = 0;
  for (; x + 6 <= width; x += 5) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * size_t(x)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * size_t(x)), _mm_shuffle_epi8(pixels, order));
  }
  if (x < width) SwapRedAndBluePlain(in + 3 * size_t(x), width - x, out + 3 * size_t(x));
}
#endif

void SwapRedAndBlue(const uint8_t* in, uint32_t width, uint8_t* out) {
#if defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("ssse3")) return SwapRedAndBlueSsse3(in, width, out);
#endif
  SwapRedAndBluePlain(in, width, out);
}

// The palette before the first row; with a background, the clear entry shows it.
void TakePalette(LoadTarget* target, const BitmapDescriptor& bitmap) {
  std::vector<Rgb> palette = AttachedColours(bitmap, target->sourceBits);
  const int clear = target->alpha.transparentIndex;
  if (target->composite && clear >= 0 && clear < (1 << target->sourceBits)) {
    if (palette.size() <= size_t(clear)) palette.resize(size_t(clear) + 1, Rgb{0, 0, 0});
    palette[size_t(clear)] = target->background;
  }
  if (target->layout.kind == ImageKind::Indexed)
    target->layout.palette = palette;
  else
    target->sourcePalette = palette;
}

// The module's row in the stream's layout: indices one per byte, or red, green, blue; a
// masked page's clear pixels in the background colour when there is one.
const uint8_t* ReadyRow(LoadTarget* target, const BitmapDescriptor& bitmap, const uint8_t* row,
                        const uint8_t** opacityRow) {
  const uint32_t width = target->layout.width;
  uint8_t* out = target->row.data();
  *opacityRow = target->alpha.maskRows ? target->alpha.row.data() : nullptr;
  // Rows already in the stream's layout (8-bit indices, HAM's red, green, blue) go as they are.
  const uint8_t* ready = row;
  if (target->sourceKind == ImageKind::Indexed) {
    if (target->sourceBits != 8) {
      uint8_t* indices = target->expand ? target->indices.data() : out;
      UnpackIndices(row, width, target->sourceBits, indices);
      ready = indices;
    }
    if (target->clearIndex >= 0) {
      target->clearRow.resize(width);
      for (uint32_t x = 0; x < width; ++x) target->clearRow[x] = ready[x] == target->clearIndex ? 0 : 255;
      *opacityRow = target->clearRow.data();
    }
    if (target->expand) {
      const std::vector<Rgb>& palette = target->sourcePalette;
      for (uint32_t x = 0; x < width; ++x) {
        const Rgb c = ready[x] < palette.size() ? palette[ready[x]] : Rgb{0, 0, 0};
        out[3 * size_t(x)] = c.red;
        out[3 * size_t(x) + 1] = c.green;
        out[3 * size_t(x) + 2] = c.blue;
      }
      ready = out;
    }
  } else if (bitmap.ColorOrder == ColorOrderBgr) {
    // True-colour pages come as blue, green, red; HAM pages as red, green, blue.
    SwapRedAndBlue(row, width, out);
    ready = out;
  }
  if (target->composite && *opacityRow) {
    if (ready != out) std::memcpy(out, ready, size_t(width) * 3);
    const Rgb b = target->background;
    // Clear pixels take the background, partly clear ones (DEEP alpha) a blend of both.
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t a = (*opacityRow)[x];
      if (a == 255) continue;
      uint8_t* pixel = out + 3 * size_t(x);
      const uint8_t back[3] = {b.red, b.green, b.blue};
      for (int c = 0; c < 3; ++c) pixel[c] = static_cast<uint8_t>((pixel[c] * a + back[c] * (255 - a) + 127) / 255);
    }
    ready = out;
    *opacityRow = nullptr;
  }
  return ready;
}

// Before the first row: the palette (attached before it; the output's header needs it),
// the row buffers and the output stream.
int32_t StartOutput(LoadTarget* target, const BitmapDescriptor& bitmap) {
  const StreamLayout& layout = target->layout;
  if (target->sourceKind == ImageKind::Indexed) TakePalette(target, bitmap);
  const size_t rowBytes = size_t(layout.width) * (layout.kind == ImageKind::Indexed ? 1 : 3);
  target->row.assign(rowBytes, 0);
  if (target->expand) target->indices.assign(layout.width, 0);
  if (target->format == ImageFormat::Apng) {
    // The first frame's palette is the animation's (every frame's, or the frames go out
    // as colour).
    if (!target->stream) target->stream = OpenAnimatedPng(target->file, layout, target->frames, &target->error);
    if (!target->stream || !BeginFrame(target->stream, target->frameDelay, 60, &target->error))
      return ResultWriteFailed;
    return ResultSuccess;
  }
  if (target->tallyOnly) return ResultSuccess;
  target->stream = OpenRowStream(target->file, target->format, layout, &target->error);
  if (!target->stream) return ResultWriteFailed;
  // Palette indices take most of the work to become output bytes, which then overlaps
  // the decoding; colour rows are nearly ready, and a hand-over would cost them a copy.
  if (layout.kind == ImageKind::Indexed && target->rowThread && RowPipeGains(rowBytes, layout.height))
    target->pipe = StartRowPipe(target->stream, rowBytes, layout.opacityRows ? layout.width : 0);
  return ResultSuccess;
}

int32_t TakeRowUnguarded(LoadTarget* target, BitmapDescriptor* bitmap, const uint8_t* row, int32_t rowIndex,
                         int32_t rowCount) {
  StreamLayout& layout = target->layout;
  // Rows stream out as they come, so they must come in order.
  if (rowIndex < 0 || static_cast<uint32_t>(rowIndex) != target->rowsSeen || rowIndex >= int32_t(layout.height) ||
      rowCount != 1)
    return ResultBadFile;
  if (rowIndex == 0) {
    const int32_t started = StartOutput(target, *bitmap);
    if (started != ResultSuccess) return started;
  }
  // The mask plane's row comes with the module's row: memory stays within a row.
  if (target->alpha.maskRows && !NextAlphaRow(&target->alpha, &target->maskError)) return ResultBadFile;
  const uint8_t* opacityRow = nullptr;
  const uint8_t* ready = ReadyRow(target, *bitmap, row, &opacityRow);
  if (target->tallyOnly) {
    TallyRow(&target->tally, layout, ready);
  } else if (target->pipe ? !PipeRow(target->pipe, ready, opacityRow)
                          : !PutRow(target->stream, ready, &target->error, opacityRow)) {
    return ResultWriteFailed;
  }
  ++target->rowsSeen;
  ProgressAdvance(&target->progress, target->rowsSeen);
  return ResultSuccess;
}

// The module's row callback: no exception may cross the module's frames, so a failed
// allocation becomes a failed write with its reason.
int32_t TK_STDCALL TakeRow(HostValue userData, BitmapDescriptor* bitmap, uint8_t* row, int32_t,
                           int32_t rowIndex, int32_t rowCount, HostValue) {
  LoadTarget* target = reinterpret_cast<LoadTarget*>(userData);
  try {
    return TakeRowUnguarded(target, bitmap, row, rowIndex, rowCount);
  } catch (const std::bad_alloc&) {
    target->error = "out of memory";
  } catch (const std::system_error&) {
    target->error = "cannot start a thread";
  }
  return ResultWriteFailed;
}

// The rows a page whose data ended early lacks, in the output's layout: clear where the
// output keeps alpha (the mask's opacity 0, or the transparent index), the background where
// clear pixels take it, else black (of a palette, its darkest entry).
bool FillMissingRows(LoadTarget* target, const BitmapDescriptor& bitmap) {
  const StreamLayout& layout = target->layout;
  if (target->rowsSeen == 0 && StartOutput(target, bitmap) != ResultSuccess) return false;
  std::vector<uint8_t> fill(target->row.size(), 0);
  std::vector<uint8_t> clear(layout.opacityRows ? layout.width : 0, 0);
  const bool pageHasAlpha = target->alpha.maskRows || target->alpha.transparentIndex >= 0;
  if (layout.kind == ImageKind::Indexed) {
    int index = 0;
    if (layout.transparentIndex >= 0 || (target->composite && target->alpha.transparentIndex >= 0)) {
      index = target->alpha.transparentIndex;
    } else {
      int darkest = 3 * 256;
      for (size_t i = 0; i < layout.palette.size() && i < (size_t(1) << layout.indexBits); ++i) {
        const Rgb c = layout.palette[i];
        if (c.red + c.green + c.blue < darkest) {
          darkest = c.red + c.green + c.blue;
          index = static_cast<int>(i);
        }
      }
    }
    std::fill(fill.begin(), fill.end(), static_cast<uint8_t>(index));
  } else if (target->composite && pageHasAlpha) {
    for (size_t x = 0; x + 2 < fill.size(); x += 3) {
      fill[x] = target->background.red;
      fill[x + 1] = target->background.green;
      fill[x + 2] = target->background.blue;
    }
  }
  const uint8_t* opacity = layout.opacityRows ? clear.data() : nullptr;
  for (; target->rowsSeen < layout.height; ++target->rowsSeen) {
    if (target->tallyOnly) {
      TallyRow(&target->tally, layout, fill.data());
    } else if (target->pipe ? !PipeRow(target->pipe, fill.data(), opacity)
                            : !PutRow(target->stream, fill.data(), &target->error, opacity)) {
      return false;
    }
  }
  return true;
}

// Whether --partial keeps what a load delivered: the module refused the page's data after
// (or before) its first rows, and the output itself did not fail.
bool KeepsPartialPage(const LoadTarget& target, int32_t result, bool partial) {
  return partial && result == ResultBadFile && target.error.empty() && target.maskError.empty() &&
         target.rowsSeen < target.layout.height;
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

// Where OUT holds one %d, optionally with a width (%03d): its position and length.
bool FindPageNumberSlot(const std::string& pattern, size_t* at, size_t* length) {
  size_t found = std::string::npos, foundLength = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    size_t j = i + 1;
    // At most two digits of width (%09d): a name of a sensible length.
    while (j < pattern.size() && j - i <= 2 && pattern[j] >= '0' && pattern[j] <= '9') ++j;
    if (j >= pattern.size() || pattern[j] != 'd' || found != std::string::npos) return false;
    found = i;
    foundLength = j + 1 - i;
    i = j;
  }
  *at = found;
  *length = foundLength;
  return found != std::string::npos;
}

std::string NameForPage(const std::string& pattern, size_t at, size_t length, uint32_t page) {
  char number[32];
  std::snprintf(number, sizeof number, pattern.substr(at, length).c_str(), static_cast<int>(page));
  return pattern.substr(0, at) + number + pattern.substr(at + length);
}

// What becomes of a page's transparency: kept where the format holds it, dropped, or
// painted over with a background colour.
struct AlphaChoice {
  bool drop = false;
  bool composite = false;
  Rgb background{0, 0, 0};
};

// --background: #RRGGBB, RRGGBB or a few names.
bool ParseColour(const std::string& given, Rgb* colour) {
  struct Named {
    const char* name;
    Rgb colour;
  };
  static const Named kNames[] = {{"black", {0, 0, 0}},     {"white", {255, 255, 255}}, {"grey", {128, 128, 128}},
                                 {"gray", {128, 128, 128}}, {"red", {255, 0, 0}},       {"green", {0, 255, 0}},
                                 {"blue", {0, 0, 255}}};
  std::string word;
  for (char c : given) word += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const Named& n : kNames)
    if (word == n.name) {
      *colour = n.colour;
      return true;
    }
  if (!word.empty() && word[0] == '#') word.erase(0, 1);
  if (word.size() != 6 || word.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
  const unsigned long value = std::strtoul(word.c_str(), nullptr, 16);
  *colour = Rgb{uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
  return true;
}

// Where a page's rows come from: fltLoad of the described page, or the rows of a frame
// composed already. `rows` delivers every row to TakeRow for the target and leaves the
// bitmap they came with; it may be called twice (PNM learns its form in a first pass).
struct PageSource {
  std::function<int32_t(LoadTarget*, std::unique_ptr<BitmapDescriptor>*)> rows;
  const PageExtras* extras = nullptr;  // the walk's view of the page where the caller has it (a
                                       // listing of every page); else the page is walked to here
  bool rowThread = true;               // rows may be written on a thread of their own
  bool partial = false;                // --partial: a page whose data ends early, kept as far as it goes
  bool coloursChange = false;          // frames of one stream in other palettes: write colour
};

PageSource ModulePage(const FilterModule& module, const std::string& path, const FileInfo& info) {
  PageSource source;
  source.rows = [&module, &path, &info](LoadTarget* target, std::unique_ptr<BitmapDescriptor>* bitmap) {
    return LoadDescribedPage(module, path, info, TakeRow, target, &target->progress, bitmap);
  };
  return source;
}

// A frame's rows, as the module composed them, through the row callback.
PageSource FramePage(const ComposedFrame& frame, const PageExtras& extras) {
  PageSource source;
  source.rows = [&frame](LoadTarget* target, std::unique_ptr<BitmapDescriptor>* bitmap) {
    bitmap->reset(new BitmapDescriptor(*frame.bitmap));
    const int32_t height = static_cast<int32_t>(frame.info->Height);
    int32_t result = ResultSuccess;
    for (int32_t r = 0; r < height && result == ResultSuccess; ++r) {
      const int32_t flags = RowFlagAlways | (r == 0 ? RowFlagFirst : 0) | (r + 1 == height ? RowFlagLast : 0);
      result = TakeRow(reinterpret_cast<HostValue>(target), bitmap->get(),
                       const_cast<uint8_t*>(frame.rows + frame.rowBytes * size_t(r)), flags, r, 1, 0);
    }
    return result;
  };
  source.extras = &extras;
  // A frame's rows are quick to write: a hand-over to a thread would cost more.
  source.rowThread = false;
  return source;
}

// "3, 7, 12".
std::string JoinNumbers(const std::vector<int32_t>& numbers) {
  std::string text;
  for (size_t i = 0; i < numbers.size(); ++i) text += (i ? ", " : "") + std::to_string(numbers[i]);
  return text;
}

// Pages of one --all run written but not yet in place, with what to say of each once it is.
struct PageGroup {
  OutputGroup files;
  std::vector<int32_t> pages;      // each file's page
  std::vector<std::string> outs;   // its name as the user gave it
  std::vector<std::string> told;   // what --verbose says of it once in place
};

// Puts the group's pages in place: each that cannot be is named and joins `failed`. `last`:
// the run's final group, after which every rename is on disk.
void PlacePages(PageGroup* group, std::vector<int32_t>* failed, bool last) {
  std::vector<std::string> errors;
  PlaceGroup(&group->files, &errors, last);
  for (size_t i = 0; i < errors.size(); ++i) {
    if (errors[i].empty()) {
      Tell(group->outs[i], group->told[i]);
    } else {
      ReportOutputError(group->outs[i], errors[i]);
      failed->push_back(group->pages[i]);
    }
  }
  group->pages.clear();
  group->outs.clear();
  group->told.clear();
}

// Streams the described page of `path` (the file the user named `file`; `shown` in
// messages), its rows from `source`, to `out`. With a group, a page written whole waits in
// it to be put in place with the others (PlacePages).
int WritePage(const PageSource& source, const std::string& file, const std::string& shown, const std::string& path,
              const FileInfo& info, const std::string& out, ImageFormat format, const AlphaChoice& alphaChoice,
              PageGroup* group = nullptr) {
  const int32_t bits = info.BitsPerPixel;
  if ((bits < 1 || bits > 8) && bits != 24) return Fail(shown, "cannot show " + std::to_string(bits) + "-plane pages");
  if (info.Width == 0 || info.Height == 0)
    return Fail(shown, "the page has no pixels (" + std::to_string(info.Width) + " x " + std::to_string(info.Height) + ")");
  std::unique_ptr<LoadTarget> target(new LoadTarget);
  target->format = format;
  target->rowThread = source.rowThread;
  StreamLayout& layout = target->layout;
  layout.width = info.Width;
  layout.height = info.Height;
  layout.kind = bits <= 8 ? ImageKind::Indexed : ImageKind::Rgb;
  layout.indexBits = bits <= 8 ? bits : 8;
  target->sourceKind = layout.kind;
  target->sourceBits = layout.indexBits;
  PageExtras walked;
  if (!source.extras) ReadPageExtras(path, info.PageNumber, &walked);
  const PageExtras& extras = source.extras ? *source.extras : walked;
  const auto loadAlpha = [&]() {
    if (!alphaChoice.drop)
      LoadPageAlpha(shown, path, extras, layout.width, layout.height, target->sourceKind, target->sourceBits,
                    format == ImageFormat::Png || format == ImageFormat::Apng || format == ImageFormat::Pam ||
                        alphaChoice.composite,
                    out == "-" ? "standard output" : out, &target->alpha, source.partial);
  };
  loadAlpha();
  target->restartAlpha = [&]() {
    if (!target->alpha.maskRows) return;
    EndPageAlpha(&target->alpha);
    loadAlpha();
  };
  if (alphaChoice.composite) {
    target->composite = true;
    target->background = alphaChoice.background;
    // A mask gives each pixel its own say: the page goes out as colour.
    target->expand = layout.kind == ImageKind::Indexed && target->alpha.maskRows;
    if (target->alpha.maskRows) layout.kind = ImageKind::Rgb;
  } else {
    layout.opacityRows = target->alpha.maskRows;
    layout.transparentIndex = target->alpha.transparentIndex;
  }
  if (source.coloursChange && layout.kind == ImageKind::Indexed) {
    // One PLTE holds no frame's own colours: every frame as colour, a clear colour as alpha.
    target->expand = true;
    layout.kind = ImageKind::Rgb;
    if (layout.transparentIndex >= 0) {
      target->clearIndex = layout.transparentIndex;
      layout.opacityRows = true;
      layout.transparentIndex = -1;
    }
  }
  if (extras.haveBmhd && extras.width == layout.width && extras.height == layout.height)
    SetPixelSize(&layout, extras.haveDpi ? extras.dpiX : 0, extras.haveDpi ? extras.dpiY : 0, extras.xAspect,
                 extras.yAspect);
  layout.hamPixels = layout.kind == ImageKind::Rgb && IsHam(extras);

  std::unique_ptr<BitmapDescriptor> bitmap;
  if (format == ImageFormat::Pnm) {
    // The form is learnt from the pixels, in a decoding of its own: the output stays a
    // stream, whatever the page's size.
    target->tallyOnly = true;
    int32_t tallied = source.rows(target.get(), &bitmap);
    if (KeepsPartialPage(*target, tallied, source.partial) && FillMissingRows(target.get(), *bitmap))
      tallied = ResultSuccess;
    if (!target->maskError.empty()) return Fail(shown, target->maskError);
    if (tallied != ResultSuccess) return ReportPageFailure(shown, path, info.PageNumber, tallied);
    if (target->rowsSeen != layout.height)
      return Fail(shown, "the module delivered " + std::to_string(target->rowsSeen) + " of " +
                             std::to_string(layout.height) + " rows");
    format = target->format = SmallestNetpbm(target->tally, layout);
    target->tallyOnly = false;
    target->rowsSeen = 0;
    bitmap.reset();
    // The mask rows are read once through: again from the top for the second pass.
    target->restartAlpha();
  }

  OutputRequest outputRequest;
  outputRequest.use = OutputUse::Image;
  if (file != "-") outputRequest.inputs = {file};
  OutputPlan plan;
  std::string error;
  if (!PrepareOutput(out, outputRequest, &plan, &error)) return ReportOutputError(out, error);
  target->file = OpenImageOutput(plan);
  if (!target->file) {
    error = std::string("cannot open the file for writing: ") + std::strerror(errno);
    AbandonOutput(&plan);
    return ReportOutputError(out, error);
  }

  const int32_t result = source.rows(target.get(), &bitmap);
  // --partial: the rows delivered stay, the others are filled, and the file is written.
  const uint32_t rowsDelivered = target->rowsSeen;
  const bool cut = KeepsPartialPage(*target, result, source.partial) && FillMissingRows(target.get(), *bitmap);
  bool written = (result == ResultSuccess || cut) && target->rowsSeen == layout.height;
  if (target->pipe) {
    std::string pipeError;
    if (!FinishRowPipe(target->pipe, &pipeError)) {
      written = false;
      target->error = pipeError;
    }
    target->pipe = nullptr;
  }
  if (target->stream) {
    if (written && RowStreamConverted(target->stream))
      Note(out, format == ImageFormat::Pgm
                    ? "the page has colours: written as grey (0.299 R + 0.587 G + 0.114 B)"
                    : "the page is not black and white: written as grey (0.299 R + 0.587 G + 0.114 B), black "
                      "below half, white from half up");
    written = written ? CloseRowStream(target->stream, &target->error) : (DiscardRowStream(target->stream), false);
    target->stream = nullptr;
  }
  if (!plan.standardOutput && std::fclose(target->file) != 0 && written) {
    written = false;
    target->error = std::string("cannot write the image: ") + std::strerror(errno);
  }
  if (plan.standardOutput && std::fflush(stdout) != 0 && written) {
    written = false;
    target->error = std::string("cannot write the image: ") + std::strerror(errno);
  }
  const std::string size = std::to_string(info.Width) + " x " + std::to_string(info.Height);
  const std::string told =
      format == ImageFormat::Apng
          ? std::to_string(target->frames) + " frames written as an animated PNG, " + size
          : "page " + std::to_string(info.PageNumber) + " of " + std::to_string(info.PageCount) + " written, " + size;
  if (written && !cut && group && CanWaitInGroup(plan)) {
    AddToGroup(&group->files, &plan);
    group->pages.push_back(info.PageNumber);
    group->outs.push_back(out);
    group->told.push_back(told);
    return ExitSuccess;
  }
  if (written && !CommitOutput(&plan, &target->error)) written = false;
  if (written && cut) {
    const std::string reason = RefusalReason(path, info.PageNumber, result);
    const bool clear = layout.opacityRows || layout.transparentIndex >= 0;
    const bool painted = target->composite && (target->alpha.maskRows || target->alpha.transparentIndex >= 0);
    return Fail(shown, "the page's data ends at row " + std::to_string(rowsDelivered + 1) + " of " +
                           std::to_string(layout.height) + ": " + std::to_string(rowsDelivered) +
                           (rowsDelivered == 1 ? " row" : " rows") + " written to " + ShownName(out) +
                           ", the rest " + (clear ? "clear" : painted ? "in the background colour" : "black") +
                           (reason.empty() ? "" : " (" + reason + ")") + ResultCodeSuffix(result));
  }
  if (written) {
    Tell(out, told);
    return ExitSuccess;
  }
  AbandonOutput(&plan);
  if (!target->error.empty()) return ReportOutputError(out, target->error);
  if (!target->maskError.empty()) return Fail(shown, target->maskError);
  if (result != ResultSuccess && target->failedFrame != 0)
    return ReportPageFailure(shown + ": page " + std::to_string(target->failedFrame), path, target->failedFrame, result);
  if (result != ResultSuccess) return ReportPageFailure(shown, path, info.PageNumber, result);
  return Fail(shown, "the module delivered " + std::to_string(target->rowsSeen) + " of " +
                        std::to_string(layout.height) + " rows");
}

// Every frame of an animation, composed in one pass (loading frame N through fltLoad would
// compose frames 1 to N again), each written as --all writes a page.
int WriteAnimationFrames(const std::string& file, const std::string& path, const FileInfo& first,
                         const std::string& pattern, size_t slotAt, size_t slotLength, ImageFormat format,
                         const AlphaChoice& alphaChoice) {
  // The headers are the first frame's for every frame.
  PageExtras extras;
  if (!ReadPageExtras(path, 1, &extras)) return Fail(file, "cannot read the file");
  // Frames are put in place a group at a time, as --all puts pages.
  PageGroup group;
  std::vector<int32_t> unplaced;
  const auto writeFrame = [&](const ComposedFrame& frame) {
    const uint32_t number = frame.info->PageNumber;
    const std::string shown = ShownName(file) + ": page " + std::to_string(number);
    const int written = WritePage(FramePage(frame, extras), file, shown, path, *frame.info,
                                  NameForPage(pattern, slotAt, slotLength, number), format, alphaChoice, &group);
    if (GroupIsFull(group.files)) PlacePages(&group, &unplaced, false);
    return written;
  };
  uint32_t failedFrame = 0;
  int32_t result = ResultSuccess;
  const int status = ForEachComposedFrame(path, first, writeFrame, &failedFrame, &result);
  PlacePages(&group, &unplaced, true);
  const std::string frames = (unplaced.size() == 1 ? "frame " : "frames ") + JoinNumbers(unplaced);
  const int32_t count = first.PageCount;
  if (failedFrame == 0) {
    if (status != ExitSuccess || unplaced.empty()) return status;
    return Fail(file, std::to_string(unplaced.size()) + " of " + std::to_string(count) + " frames not written (" +
                          frames + "); the others were");
  }
  // Each frame is composed from the ones before: none behind a frame that fails is written.
  const std::string shown = ShownName(file) + ": page " + std::to_string(failedFrame);
  ReportPageFailure(shown, path, failedFrame, result);
  const int32_t missing = count - static_cast<int32_t>(failedFrame) + 1 + static_cast<int32_t>(unplaced.size());
  std::string which = count - static_cast<int32_t>(failedFrame) + 1 == 1
                          ? "frame " + std::to_string(failedFrame)
                          : "frames " + std::to_string(failedFrame) + " to " + std::to_string(count) +
                                ", each made from the one before";
  if (!unplaced.empty()) which = frames + ", and " + which;
  return Fail(file, std::to_string(missing) + " of " + std::to_string(count) + " frames not written (" + which +
                        "); the others were");
}

// An animated PNG's delay for a frame: its ANHD reltime, in 1/60 s; a first frame without an
// ANHD shows as long as the second (`firstShows`). A reltime of 0 shows the frame for one
// display refresh, as a player can show it no shorter.
uint16_t FrameDelay(const AnimFrameFacts& frame, uint32_t firstShows) {
  uint32_t jiffies = frame.Number == 1 && !frame.HaveAnhd ? firstShows : frame.RelTime;
  if (jiffies == 0) jiffies = 1;
  return static_cast<uint16_t>(jiffies > 0xFFFF ? 0xFFFF : jiffies);
}

// What an animated PNG must know before its first frame: whether every frame shows in the
// first frame's colours (one PLTE then holds them all), and how long the first frame shows.
struct AnimationSurvey {
  bool onePalette = true;
  uint32_t firstShows = 0;
};

bool SameColours(const std::vector<Rgb>& a, const std::vector<Rgb>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].red != b[i].red || a[i].green != b[i].green || a[i].blue != b[i].blue) return false;
  return true;
}

// The palettes are learnt in a pass of their own over the frames (palette pages only): a
// frame's CMAP may repeat the colours before it, and only the composed frames tell.
int SurveyAnimation(const std::string& file, const std::string& path, const FileInfo& first, AnimationSurvey* survey) {
  if (first.PageCount >= 2) {
    PageExtras second;
    if (ReadPageExtras(path, 2, &second)) survey->firstShows = second.facts.Frame.RelTime;
  }
  const int32_t bits = first.BitsPerPixel;
  if (bits > 8) return ExitSuccess;
  std::vector<Rgb> firstColours;
  const auto look = [&](const ComposedFrame& frame) {
    std::vector<Rgb> colours = AttachedColours(*frame.bitmap, bits);
    if (frame.facts->Number == 1)
      firstColours.swap(colours);
    else if (!SameColours(colours, firstColours))
      survey->onePalette = false;
    return ExitSuccess;
  };
  uint32_t failedFrame = 0;
  int32_t result = ResultSuccess;
  const int status = ForEachComposedFrame(path, first, look, &failedFrame, &result);
  if (status == ExitSuccess || failedFrame == 0) return status;
  return ReportPageFailure(ShownName(file) + ": page " + std::to_string(failedFrame), path, failedFrame, result);
}

// Every frame of an animation into one stream, in one pass, each through the row callback
// once its delay is set.
PageSource AnimationPage(const std::string& path, const FileInfo& first, const PageExtras& extras,
                         const AnimationSurvey& survey) {
  PageSource source;
  source.rows = [&path, &first, &extras, &survey](LoadTarget* target,
                                                  std::unique_ptr<BitmapDescriptor>* bitmap) -> int32_t {
    target->frames = static_cast<uint32_t>(first.PageCount);
    const auto writeFrame = [&](const ComposedFrame& frame) {
      target->frameDelay = FrameDelay(*frame.facts, survey.firstShows);
      if (frame.facts->Number > 1) {
        target->rowsSeen = 0;
        target->restartAlpha();
      }
      const int32_t result = FramePage(frame, extras).rows(target, bitmap);
      return result == ResultSuccess && target->rowsSeen == frame.info->Height ? ExitSuccess : ExitFailure;
    };
    int32_t result = ResultSuccess;
    const int status = ForEachComposedFrame(path, first, writeFrame, &target->failedFrame, &result);
    if (status == ExitSuccess) return int32_t{ResultSuccess};
    // The module's failure, or the output's (its reason kept in the target).
    return target->failedFrame != 0 ? result : ResultWriteFailed;
  };
  source.extras = &extras;
  source.rowThread = false;
  source.coloursChange = !survey.onePalette;
  return source;
}

// Every frame of an animation as one animated PNG, each frame shown for its ANHD time.
// Nothing is written unless every frame is.
int WriteAnimatedPng(const std::string& file, const std::string& path, const FileInfo& first, const std::string& out,
                     const AlphaChoice& alphaChoice) {
  // The headers are the first frame's for every frame.
  PageExtras extras;
  if (!ReadPageExtras(path, 1, &extras)) return Fail(file, "cannot read the file");
  AnimationSurvey survey;
  const int status = SurveyAnimation(file, path, first, &survey);
  if (status != ExitSuccess) return status;
  return WritePage(AnimationPage(path, first, extras, survey), file, ShownName(file), path, first, out,
                   ImageFormat::Apng, alphaChoice);
}

}  // namespace

CLI::App* AddLoadCommand(CLI::App* app, LoadArgs* args) {
  CLI::App* command = app->add_subcommand("load", "Write a page as PNG, PAM, PPM, PGM, PBM or PNM");
  command->footer(kDetails);
  // FILE OUT, or with --out-dir any number of FILEs.
  command->add_option("FILE", args->inputs, "ILBM file ('-': standard input), then OUT: the image file to write\n"
                                            "('-': standard output); with --out-dir every name is an input")
      ->required();
  command->add_option("--out-dir", args->outDir, "Write every FILE into this folder, each under its own name")
      ->type_name("DIR");
  command->add_option("-j,--jobs", args->jobs, "With --out-dir: files converted at once (default: one per core)")
      ->type_name("N")
      ->check(CLI::Range(1, 1024));
  command->add_option("--format", args->format,
                      "png, pam, ppm, pgm, pbm, pnm or apng (with --all), whatever OUT's name says");
  CLI::Option* noAlpha =
      command->add_flag("--no-alpha", args->noAlpha, "Leave the page's transparency out (PNG and PAM included)");
  command->add_option("--background", args->background,
                      "Paint clear pixels this colour, so that no alpha is written: #RRGGBB, RRGGBB, or\n"
                      "black, white, grey (#808080), red, green (#00FF00) or blue")
      ->type_name("COLOUR")
      ->excludes(noAlpha);
  command->add_flag("--partial", args->partial,
                    "A page whose data ends early: keep the rows decoded, fill the rest, write OUT (exit status 1)");
  CLI::Option* all = command->add_flag("--all", args->all, "Every page, OUT holding %d; or every frame in one animated PNG (.apng)");
  AddPageOption(command, "--page", &args->page, "Page N (negative: from the end)")->excludes(all);
  return command;
}

int RunLoad(const FilterModule& module, const LoadArgs& args) {
  if (!args.outDir.empty() && args.partial)
    return UsageError("load", "--partial writes the pages of one FILE, not a batch with --out-dir");
  if (!args.outDir.empty()) return RunBatchLoad(module, args);
  // FILE and OUT come as the list of names; without --out-dir there must be exactly two.
  if (!args.inputs.empty()) {
    if (args.inputs.size() != 2)
      return UsageError("load", args.inputs.size() == 1 ? "OUT is required"
                                                        : "load takes FILE and OUT; several files need --out-dir DIR");
    LoadArgs one = args;
    one.file = args.inputs[0];
    one.out = args.inputs[1];
    one.inputs.clear();
    return RunLoad(module, one);
  }
  size_t slotAt = 0, slotLength = 0;
  const bool slot = FindPageNumberSlot(args.out, &slotAt, &slotLength);
  // An animated PNG is one file of every frame.
  const bool animated = args.format.empty() ? LowerExtension(args.out) == "apng" : args.format == "apng";
  if (animated && !args.all) return UsageError("load", "an animated PNG holds every frame: add --all");
  if (args.all && !slot && !animated) return UsageError("load", "--all needs OUT to hold one %d for the page number");
  if (args.all && args.out == "-" && !animated)
    return UsageError("load", "--all writes files: OUT cannot be standard output");

  std::string error;
  // Said before the output's name is judged: an ILBM name is no image type to write.
  if ((!args.all || animated) && args.file != "-" && args.out != "-" && NamesSameFile(args.out, args.file))
    return ReportOutputError(args.out, "is also the input of this command; write to another file");
  ImageFormat format = ImageFormat::Pam;
  if (!ChooseFormat(args.out, args.format, &format, &error)) return Fail(ShownName(args.out), error);
  AlphaChoice alphaChoice;
  alphaChoice.drop = args.noAlpha;
  if (!args.background.empty()) {
    alphaChoice.composite = true;
    if (!ParseColour(args.background, &alphaChoice.background))
      return UsageError("load", "--background takes #RRGGBB, RRGGBB or black, white, grey, red, green or blue, not '" +
                                    args.background + "'");
  }
  std::string path;
  if (!InputPath(args.file, &path, &error)) return Fail(args.file, error);

  if (args.partial) {
    // A cut file's outer group claims more than the file holds: its pages are read from a
    // copy whose outer size says what is there, as far as they go.
    PageExtras e;
    if (ReadPageExtras(path, 1, &e) && e.reason == PageReasonOuterSizeWrong && e.fileLength >= GroupHeaderBytes &&
        (e.facts.ProblemId == IdForm || e.facts.ProblemId == IdCat) &&
        uint64_t(e.facts.ProblemSize) + 8 > uint64_t(e.fileLength)) {
      std::string mended;
      if (!MendedCutInput(args.file, path, &mended, &error)) return Fail(args.file, error);
      Note(args.file, "the file is cut short (its " + std::string(e.facts.ProblemId == IdCat ? "CAT" : "FORM") +
                          " says " + std::to_string(uint64_t(e.facts.ProblemSize) + 8) + " bytes, the file holds " +
                          std::to_string(e.fileLength) + "): its pages are read as far as they go");
      path = mended;
    }
  }
  FileInfo info{};
  int status = FindPage(module, args.file, path, args.all ? 1 : args.page, &info);
  if (status != ExitSuccess) return status;
  if (!args.all) {
    PageSource source = ModulePage(module, path, info);
    source.partial = args.partial;
    return WritePage(source, args.file, args.file, path, info, args.out, format, alphaChoice);
  }
  if (format == ImageFormat::Apng) {
    if (!IsAnimationFile(path))
      return Fail(args.file, "is not an animation (FORM ANIM): an animated PNG holds an animation's frames; write "
                             "its pages with --all and OUT holding %d");
    return WriteAnimatedPng(args.file, path, info, args.out, alphaChoice);
  }
  if (IsAnimationFile(path))
    return WriteAnimationFrames(args.file, path, info, args.out, slotAt, slotLength, format, alphaChoice);
  // Every page that loads is written; each that does not is named (its own failure line,
  // then the page number), and the command fails at the end. The pages come from one walk
  // (ListEveryPage), so each page costs the module one walk, that of its fltLoad.
  const int32_t count = info.PageCount;
  std::vector<PageExtras> listing;
  const bool listed = count > 1 && ListEveryPage(path, info, &listing);
  std::vector<int32_t> failed;
  PageGroup group;
  for (int32_t p = 1; p <= count; ++p) {
    const std::string shown = ShownName(args.file) + ": page " + std::to_string(p);
    const PageExtras* page = listed ? &listing[static_cast<size_t>(p - 1)] : nullptr;
    // A page the walk refuses gets the module's own word on it.
    if (page && page->reason != PageReasonFine) page = nullptr;
    if (page) ListedPageInfo(*page, &info);
    status = p == 1 || page ? ExitSuccess : FindPage(module, shown, path, p, &info);
    if (status == ExitSuccess) {
      PageSource source = ModulePage(module, path, info);
      source.extras = page;
      source.partial = args.partial;
      status = WritePage(source, args.file, shown, path, info, NameForPage(args.out, slotAt, slotLength, p), format,
                         alphaChoice, &group);
    }
    if (status != ExitSuccess) failed.push_back(p);
    if (GroupIsFull(group.files)) PlacePages(&group, &failed, false);
  }
  PlacePages(&group, &failed, true);
  if (failed.empty()) return ExitSuccess;
  std::sort(failed.begin(), failed.end());
  const std::string pages = JoinNumbers(failed);
  return Fail(args.file, std::to_string(failed.size()) + " of " + std::to_string(count) +
                             (count == 1 ? " page" : " pages") + " not written (page" + (failed.size() == 1 ? " " : "s ") +
                             pages + "); the others were");
}
