// ilbm info: one line per page, key=value fields a person reads at a glance and a script
// splits on blanks (values that may hold blanks are quoted), or with --json one JSON object
// per page. Both come from one table of fields.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "commands.h"
#include "host/kernel.h"
#include "host/results.h"
#include "messages.h"
#include "page_extras.h"
#include "pages.h"
#include "refusals.h"
#include "stdin_input.h"

namespace {

const char* const kDetails =
    "Describes every page of each FILE, or only page N with --page N. One line per page:\n"
    "  file=\"F\" format=single|multi page=N pages=M width=W height=H bits=B colors=C\n"
    "  compression=\"NAME\" image_bytes=S form=ILBM|PBM|ACBM|RGB8|RGBN|DEEP|ANIM planes=P mode=M\n"
    "  [dcol=R:G:B] [elements=E] [palette=PCHG|SHAM|CTBL] interlace=yes|no\n"
    "  masking=none|mask|transparent|lasso [transparent=I]\n"
    "  aspect=X:Y page_width=W page_height=H [dpi=XxY] stored_compression=K [camg=0xHEX]\n"
    "colors: palette (from the file's CMAP), grey (no CMAP: a grey ramp), rgb (24 planes\n"
    "and HAM), or direct (a deep page without palette). Quoted values escape \" and \\\n"
    "with \\, control characters and bytes that are not UTF-8 as \\n, \\t or \\xHH.\n"
    "planes, masking, transparent (the clear colour index), aspect (of a pixel), page_width,\n"
    "page_height and stored_compression (0 none, 1 ByteRun1, 2 vertical words) are the BMHD's;\n"
    "mode (normal, ham6, ham8, ehb) and interlace come from the CAMG, dpi from a DPI chunk;\n"
    "mode is direct where a DCOL chunk names the bits of red, green and blue in the planes\n"
    "(then given as dcol=R:G:B), runs on RGB8 and RGBN pages (true-colour runs), and chunky\n"
    "on DEEP pages, whose elements of a pixel are given in order (R, G, B, A, x for another),\n"
    "planes as their bits, page_width and page_height from the DGBL, and stored_compression\n"
    "as the DGBL's (0 none, 1 run length, 5 TVDC).\n"
    "palette names the chunk whose colours change from row to row (PCHG, SHAM or CTBL):\n"
    "such a page loads as rgb, a HAM page through each row's colours.\n"
    "--json prints a JSON array of one object per page, with these fields (aspect and dpi\n"
    "as [x, y], camg as a number) and also format_code, row_order and color_order as the\n"
    "module reports them; a file name that is not UTF-8 is also given as file_bytes, an\n"
    "array of its bytes.\n"
    "The frames of an animation (FORM ANIM) are its pages, each described with the first\n"
    "frame's headers: form=ANIM and operation=K (the frame's ANHD operation: 0 a whole BODY,\n"
    "5 byte, 7 and 8 word or long vertical deltas...); --json adds reltime and abstime (the\n"
    "ANHD's timing, in 1/60 s: after the frame before, after the first), interleave (how many\n"
    "frames back the delta applies to) and frame_cmap (the frame brings its own palette).\n";

enum class FieldKind {
  Number,  // bare in both forms
  Word,    // bare in the plain form, a string in JSON
  Text,    // quoted in both forms: it may hold blanks
  Flag,    // yes or no in the plain form, true or false in JSON
  Pair,    // "X:Y" or "XxY" in the plain form (value holds it), [X, Y] in JSON (json holds it)
  Bytes,   // JSON only: an array of byte values (json holds it)
};

struct Field {
  const char* key;
  FieldKind kind;
  std::string value;
  bool plain;  // shown in the plain form too, not only in JSON
  std::string json = "";  // the JSON value of Pair and Bytes fields
};

// The colours as the user gets them: the module's blue-green-red byte order and its HAM
// decoding are its own business.
const char* ColorsName(const FileInfo& info, const std::string& compression, const PageExtras& extras) {
  // A HAM page reports 24 bits of colour; its compression name says HAM, or the walk does
  // (a HAM page with line palettes is named by them).
  if (compression.find("HAM") != std::string::npos || (IsHam(extras) && extras.linePalette != LinePaletteNone))
    return "rgb";
  if (info.ColorOrder == ColorOrderDefault) return "grey";
  if (info.ColorOrder == ColorOrderBgr) return "rgb";
  return info.BitsPerPixel > 8 ? "direct" : "palette";
}

// The module's compression name without its trailing blanks, and with the vertical word
// runs of Atari writers named as such (the module calls every packed body "Run Length").
std::string CompressionName(const FileInfo& info, const PageExtras& extras) {
  std::string out;
  for (int i = 0; i < 20 && info.CompressionName[i]; ++i) out.push_back(static_cast<char>(info.CompressionName[i]));
  while (!out.empty() && out.back() == ' ') out.pop_back();
  const std::string runLength = "Run Length";
  if (extras.haveBmhd && extras.compression == CompressionVerticalWords && out.compare(0, runLength.size(), runLength) == 0)
    out = "Vertical Word Runs" + out.substr(runLength.size());
  return out;
}

// The length of the UTF-8 sequence at `at`, or 0 where the bytes there are not UTF-8
// (overlong forms, surrogates and values past U+10FFFF included).
size_t Utf8SequenceLength(const std::string& text, size_t at) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) return 1;
  size_t length;
  uint32_t value;
  if (c >= 0xC2 && c <= 0xDF) length = 2, value = c & 0x1Fu;
  else if (c >= 0xE0 && c <= 0xEF) length = 3, value = c & 0x0Fu;
  else if (c >= 0xF0 && c <= 0xF4) length = 4, value = c & 0x07u;
  else return 0;
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    value = value << 6 | (next & 0x3Fu);
  }
  if ((length == 3 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
      (length == 4 && (value < 0x10000 || value > 0x10FFFF)))
    return 0;
  return length;
}

bool IsUtf8(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const size_t length = Utf8SequenceLength(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

const char* ModeName(const PageExtras& extras) {
  if (extras.form == PageForm::Rgb8 || extras.form == PageForm::Rgbn) return "runs";
  if (extras.form == PageForm::Deep) return "chunky";
  if (extras.directColour) return "direct";
  if (IsHam(extras)) return extras.planes == 8 ? "ham8" : extras.planes == 6 ? "ham6" : "ham";
  return IsHalfBrite(extras) ? "ehb" : "normal";
}

std::string MaskingName(int masking) {
  switch (masking) {
    case MaskingNone: return "none";
    case MaskingHasMask: return "mask";
    case MaskingTransparentColor: return "transparent";
    case MaskingLasso: return "lasso";
    default: return std::to_string(masking);
  }
}

void AddPairField(std::vector<Field>* fields, const char* key, const std::string& plain, const std::string& json) {
  fields->push_back(Field{key, FieldKind::Pair, plain, true, json});
}

// What the page's own headers say beyond the module's description.
void AddExtraFields(const PageExtras& e, std::vector<Field>* fields) {
  auto add = [fields](const char* key, FieldKind kind, const std::string& value, bool plain) {
    fields->push_back(Field{key, kind, value, plain});
  };
  add("form", FieldKind::Word, FormName(e.form), true);
  add("planes", FieldKind::Number, std::to_string(e.planes), true);
  add("mode", FieldKind::Word, ModeName(e), true);
  if (e.directColour) {
    AddPairField(fields, "dcol", std::to_string(e.dcol[0]) + ":" + std::to_string(e.dcol[1]) + ":" + std::to_string(e.dcol[2]),
                "[" + std::to_string(e.dcol[0]) + ", " + std::to_string(e.dcol[1]) + ", " + std::to_string(e.dcol[2]) + "]");
  }
  if (e.form == PageForm::Deep) add("elements", FieldKind::Word, e.deepElements, true);
  if (const char* lines = LinePaletteName(e)) add("palette", FieldKind::Word, lines, true);
  add("interlace", FieldKind::Flag, IsInterlaced(e) ? "yes" : "no", true);
  add("masking", FieldKind::Word, MaskingName(e.masking), true);
  // The lasso of paint programs also names the colour around the brush.
  if (e.masking == MaskingTransparentColor || e.masking == MaskingLasso)
    add("transparent", FieldKind::Number, std::to_string(e.transparent), true);
  auto addPair = [fields](const char* key, unsigned x, unsigned y, const char* between) {
    fields->push_back(Field{key, FieldKind::Pair, std::to_string(x) + between + std::to_string(y), true,
                            "[" + std::to_string(x) + ", " + std::to_string(y) + "]"});
  };
  addPair("aspect", e.xAspect, e.yAspect, ":");
  add("page_width", FieldKind::Number, std::to_string(e.pageWidth), true);
  add("page_height", FieldKind::Number, std::to_string(e.pageHeight), true);
  if (e.haveDpi) addPair("dpi", e.dpiX, e.dpiY, "x");
  add("stored_compression", FieldKind::Number, std::to_string(e.compression), true);
  if (e.haveCamg) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(e.camg));
    fields->push_back(Field{"camg", FieldKind::Pair, hex, true, std::to_string(e.camg)});
  }
}

// An animation's frame: its operation and timing.
void AddFrameFields(const AnimFrameFacts& frame, std::vector<Field>* fields) {
  fields->push_back(Field{"operation", FieldKind::Number, std::to_string(frame.Operation), true});
  fields->push_back(Field{"reltime", FieldKind::Number, std::to_string(frame.RelTime), false});
  fields->push_back(Field{"abstime", FieldKind::Number, std::to_string(frame.AbsTime), false});
  fields->push_back(Field{"interleave", FieldKind::Number, std::to_string(frame.Interleave), false});
  fields->push_back(Field{"frame_cmap", FieldKind::Flag, frame.CmapOffset != 0 ? "yes" : "no", false});
}

// Every field of a page, in the order shown; a new field is one line here.
std::vector<Field> PageFields(const std::string& file, const FileInfo& info, const PageExtras& extras) {
  const std::string compression = CompressionName(info, extras);
  std::vector<Field> fields = {
      {"file", FieldKind::Text, file, true},
      {"format", FieldKind::Word, info.FormatCode == FormatIlbmCat ? "multi" : "single", true},
      {"page", FieldKind::Number, std::to_string(info.PageNumber), true},
      {"pages", FieldKind::Number, std::to_string(info.PageCount), true},
      {"width", FieldKind::Number, std::to_string(info.Width), true},
      {"height", FieldKind::Number, std::to_string(info.Height), true},
      {"bits", FieldKind::Number, std::to_string(info.BitsPerPixel), true},
      {"colors", FieldKind::Word, ColorsName(info, compression, extras), true},
      {"compression", FieldKind::Text, compression, true},
      {"image_bytes", FieldKind::Number, std::to_string(info.ImageSize), true},
      {"format_code", FieldKind::Number, std::to_string(info.FormatCode), false},
      {"row_order", FieldKind::Number, std::to_string(info.RowOrder), false},
      {"color_order", FieldKind::Number, std::to_string(info.ColorOrder), false},
  };
  if (!IsUtf8(file)) {
    std::string bytes = "[";
    for (unsigned char c : file) bytes += (bytes.size() > 1 ? ", " : "") + std::to_string(c);
    fields.insert(fields.begin() + 1, Field{"file_bytes", FieldKind::Bytes, "", false, bytes + "]"});
  }
  if (extras.haveBmhd) AddExtraFields(extras, &fields);
  if (extras.animation && extras.reason == PageReasonFine) AddFrameFields(extras.facts.Frame, &fields);
  return fields;
}

// How a value is written between double quotes: the plain form keeps it on one line with
// C-style escapes, UTF-8 kept as it is; JSON gives control characters as \u escapes and bytes
// that are not UTF-8 as U+FFFD.
enum class QuoteStyle { Plain, Json };

std::string QuotedAs(const std::string& text, QuoteStyle style) {
  const bool plain = style == QuoteStyle::Plain;
  std::string out = "\"";
  for (size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    const size_t length = Utf8SequenceLength(text, at);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (plain && c == '\n') {
      out += "\\n";
    } else if (plain && c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F || (plain && length == 0)) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, plain ? "\\x%02X" : "\\u%04x", c);
      out += escaped;
    } else if (length == 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text, at, length);
      at += length;
      continue;
    }
    ++at;
  }
  return out + "\"";
}

std::string Quoted(const std::string& text) { return QuotedAs(text, QuoteStyle::Plain); }
std::string JsonString(const std::string& text) { return QuotedAs(text, QuoteStyle::Json); }

void PrintPlain(const std::vector<Field>& fields) {
  std::string line;
  for (const Field& f : fields) {
    if (!f.plain) continue;
    if (!line.empty()) line += ' ';
    line += std::string(f.key) + "=" + (f.kind == FieldKind::Text ? Quoted(f.value) : f.value);
  }
  std::printf("%s\n", line.c_str());
}

void PrintJson(const std::vector<Field>& fields, bool first) {
  std::string object = first ? "[\n  {" : ",\n  {";
  for (size_t i = 0; i < fields.size(); ++i) {
    const Field& f = fields[i];
    const std::string value = f.kind == FieldKind::Number                               ? f.value
                              : f.kind == FieldKind::Flag                               ? (f.value == "yes" ? "true" : "false")
                              : f.kind == FieldKind::Pair || f.kind == FieldKind::Bytes ? f.json
                                                                                        : JsonString(f.value);
    object += (i ? ", " : "") + JsonString(f.key) + ": " + value;
  }
  std::printf("%s}", object.c_str());
}

void PrintPage(const InfoArgs& args, const std::string& file, const FileInfo& info, const PageExtras& extras,
               int* printed) {
  const std::vector<Field> fields = PageFields(file, info, extras);
  if (args.json) PrintJson(fields, *printed == 0);
  else PrintPlain(fields);
  ++*printed;
}

// Pages `from` to `last` through the module, one fltInfo and one walk of our own a page.
int DescribePagesOneByOne(const FilterModule& module, const InfoArgs& args, const std::string& file,
                          const std::string& path, FileInfo info, int32_t from, int32_t last, int* printed) {
  for (int32_t p = from; p <= last; ++p) {
    if (p != static_cast<int32_t>(info.PageNumber)) {
      info = FileInfo{};
      int32_t result = DescribeFilePage(module, path, static_cast<uint32_t>(p), &info);
      if (result != ResultSuccess) return ReportPageFailure(file, path, static_cast<uint32_t>(p), result);
    }
    PageExtras extras;
    ReadPageExtras(path, static_cast<uint32_t>(p), &extras);
    PrintPage(args, file, info, extras, printed);
  }
  return ExitSuccess;
}

// The pages of one file asked for; returns an exit status. Every page of a multi-page file
// comes from one walk (ListEveryPage): through fltInfo each page would walk the whole file.
int DescribeFile(const FilterModule& module, const InfoArgs& args, const std::string& file, int* printed) {
  std::string path, error;
  if (!InputPath(file, &path, &error)) return Fail(file, error);
  FileInfo info{};
  const bool every = args.all || !args.pageGiven;
  int status = FindPage(module, file, path, every ? 1 : args.page, &info);
  if (status != ExitSuccess) return status;
  const int32_t first = static_cast<int32_t>(info.PageNumber);
  const int32_t last = every ? info.PageCount : first;
  std::vector<PageExtras> pages;
  if (last == first || !ListEveryPage(path, info, &pages))
    return DescribePagesOneByOne(module, args, file, path, info, first, last, printed);
  for (int32_t p = 1; p <= last; ++p) {
    const PageExtras& page = pages[static_cast<size_t>(p - 1)];
    // A page the walk refuses gets the module's own word on it.
    if (page.reason != PageReasonFine) {
      info = FileInfo{};
      if ((status = DescribePagesOneByOne(module, args, file, path, info, p, p, printed)) != ExitSuccess) return status;
      continue;
    }
    ListedPageInfo(page, &info);
    PrintPage(args, file, info, page, printed);
  }
  return ExitSuccess;
}

}  // namespace

CLI::App* AddInfoCommand(CLI::App* app, InfoArgs* args) {
  CLI::App* command = app->add_subcommand("info", "Describe pages of ILBM files");
  command->footer(kDetails);
  command->add_option("FILE", args->files, "ILBM files, '-' for standard input")->required();
  CLI::Option* all = command->add_flag("--all", args->all, "Every page of each file (the default)");
  CLI::Option* page = AddPageOption(command, "--page", &args->page, "Only page N (negative: from the end)");
  page->excludes(all);
  command->parse_complete_callback([args, page] { args->pageGiven = page->count() > 0; });
  command->add_flag("--json", args->json, "A JSON array of one object per page");
  return command;
}

int RunInfo(const FilterModule& module, const InfoArgs& args) {
  int status = ExitSuccess;
  int printed = 0;
  // A file that fails is reported and the others are still described.
  for (const std::string& file : args.files)
    if (DescribeFile(module, args, file, &printed) != ExitSuccess) status = ExitFailure;
  if (args.json) std::printf(printed ? "\n]\n" : "[]\n");
  return status;
}
