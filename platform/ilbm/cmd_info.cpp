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
    "Describes page N of each FILE (default 1), or every page with --all. One line per page:\n"
    "  file=\"F\" format=single|multi page=N pages=M width=W height=H bits=B colors=C\n"
    "  compression=\"NAME\" image_bytes=S form=ILBM|PBM|ACBM planes=P mode=M interlace=yes|no\n"
    "  masking=none|mask|transparent|lasso [transparent=I] aspect=X:Y page_width=W\n"
    "  page_height=H [dpi=XxY] stored_compression=K\n"
    "colors: palette (from the file's CMAP), default (no CMAP: grey ramp), bgr (24 planes),\n"
    "ham, or direct (deep page without palette). Quoted values escape \" and \\ with \\.\n"
    "planes, masking, transparent (the clear colour index), aspect (of a pixel), page_width,\n"
    "page_height and stored_compression (0 none, 1 ByteRun1, 2 vertical words) are the BMHD's;\n"
    "mode (normal, ham6, ham8, ehb) and interlace come from the CAMG, dpi from a DPI chunk.\n"
    "--json prints a JSON array of one object per page, with these fields and also\n"
    "format_code, row_order and color_order as the module reports them, and camg where the\n"
    "page has one.\n";

enum class FieldKind {
  Number,  // bare in both forms
  Word,    // bare in the plain form, a string in JSON
  Text,    // quoted in both forms: it may hold blanks
  Flag,    // yes or no in the plain form, true or false in JSON
};

struct Field {
  const char* key;
  FieldKind kind;
  std::string value;
  bool plain;  // shown in the plain form too, not only in JSON
};

const char* ColorsName(const FileInfo& info, const std::string& compression) {
  // A HAM page reports 24 bits of colour; its compression name says HAM.
  if (compression.find("HAM") != std::string::npos) return "ham";
  if (info.ColorOrder == ColorOrderDefault) return "default";
  if (info.ColorOrder == ColorOrderBgr) return "bgr";
  return info.BitsPerPixel > 8 ? "direct" : "palette";
}

std::string CompressionName(const FileInfo& info) {
  std::string out;
  for (int i = 0; i < 20 && info.CompressionName[i]; ++i) out.push_back(static_cast<char>(info.CompressionName[i]));
  return out;
}

const char* ModeName(const PageExtras& extras) {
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

// What the page's own headers say beyond the module's description.
void AddExtraFields(const PageExtras& e, std::vector<Field>* fields) {
  auto add = [fields](const char* key, FieldKind kind, const std::string& value, bool plain) {
    fields->push_back(Field{key, kind, value, plain});
  };
  add("form", FieldKind::Word, FormName(e.form), true);
  add("planes", FieldKind::Number, std::to_string(e.planes), true);
  add("mode", FieldKind::Word, ModeName(e), true);
  add("interlace", FieldKind::Flag, IsInterlaced(e) ? "yes" : "no", true);
  add("masking", FieldKind::Word, MaskingName(e.masking), true);
  // The lasso of paint programs also names the colour around the brush.
  if (e.masking == MaskingTransparentColor || e.masking == MaskingLasso)
    add("transparent", FieldKind::Number, std::to_string(e.transparent), true);
  add("aspect", FieldKind::Word, std::to_string(e.xAspect) + ":" + std::to_string(e.yAspect), true);
  add("page_width", FieldKind::Number, std::to_string(e.pageWidth), true);
  add("page_height", FieldKind::Number, std::to_string(e.pageHeight), true);
  if (e.haveDpi) add("dpi", FieldKind::Word, std::to_string(e.dpiX) + "x" + std::to_string(e.dpiY), true);
  add("stored_compression", FieldKind::Number, std::to_string(e.compression), true);
  if (e.haveCamg) add("camg", FieldKind::Number, std::to_string(e.camg), false);
}

// Every field of a page, in the order shown; a new field is one line here.
std::vector<Field> PageFields(const std::string& file, const FileInfo& info, const PageExtras& extras) {
  const std::string compression = CompressionName(info);
  std::vector<Field> fields = {
      {"file", FieldKind::Text, file, true},
      {"format", FieldKind::Word, info.FormatCode == FormatIlbmCat ? "multi" : "single", true},
      {"page", FieldKind::Number, std::to_string(info.PageNumber), true},
      {"pages", FieldKind::Number, std::to_string(info.PageCount), true},
      {"width", FieldKind::Number, std::to_string(info.Width), true},
      {"height", FieldKind::Number, std::to_string(info.Height), true},
      {"bits", FieldKind::Number, std::to_string(info.BitsPerPixel), true},
      {"colors", FieldKind::Word, ColorsName(info, compression), true},
      {"compression", FieldKind::Text, compression, true},
      {"image_bytes", FieldKind::Number, std::to_string(info.ImageSize), true},
      {"format_code", FieldKind::Number, std::to_string(info.FormatCode), false},
      {"row_order", FieldKind::Number, std::to_string(info.RowOrder), false},
      {"color_order", FieldKind::Number, std::to_string(info.ColorOrder), false},
  };
  if (extras.haveBmhd) AddExtraFields(extras, &fields);
  return fields;
}

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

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
    const std::string value = f.kind == FieldKind::Number ? f.value
                              : f.kind == FieldKind::Flag ? (f.value == "yes" ? "true" : "false")
                                                          : JsonString(f.value);
    object += (i ? ", " : "") + JsonString(f.key) + ": " + value;
  }
  std::printf("%s}", object.c_str());
}

// The pages of one file asked for; returns an exit status.
int DescribeFile(const FilterModule& module, const InfoArgs& args, const std::string& file, int* printed) {
  std::string path, error;
  if (!InputPath(file, &path, &error)) return Fail(file, error);
  FileInfo info{};
  int status = FindPage(module, file, path, args.all ? 1 : args.page, &info);
  if (status != ExitSuccess) return status;
  const int32_t last = args.all ? info.PageCount : static_cast<int32_t>(info.PageNumber);
  for (int32_t p = static_cast<int32_t>(info.PageNumber); p <= last; ++p) {
    if (p != static_cast<int32_t>(info.PageNumber)) {
      info = FileInfo{};
      int32_t result = DescribeFilePage(module, path, static_cast<uint32_t>(p), &info);
      if (result != ResultSuccess) return ReportPageFailure(file, path, static_cast<uint32_t>(p), result);
    }
    PageExtras extras;
    ReadPageExtras(path, static_cast<uint32_t>(p), &extras);
    const std::vector<Field> fields = PageFields(file, info, extras);
    if (args.json) PrintJson(fields, *printed == 0);
    else PrintPlain(fields);
    ++*printed;
  }
  return ExitSuccess;
}

}  // namespace

CLI::App* AddInfoCommand(CLI::App* app, InfoArgs* args) {
  CLI::App* command = app->add_subcommand("info", "Describe pages of ILBM files");
  command->footer(kDetails);
  command->add_option("FILE", args->files, "ILBM files, '-' for standard input")->required();
  CLI::Option* all = command->add_flag("--all", args->all, "Every page of each file");
  AddPageOption(command, "--page", &args->page, "Page N (negative: from the end)")->excludes(all);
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
