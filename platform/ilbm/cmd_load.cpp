// ilbm load: decodes pages through fltLoad and writes them as PNG, PAM or PPM.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "alpha.h"
#include "commands.h"
#include "image_io.h"
#include "messages.h"
#include "pages.h"
#include "stdin_input.h"

namespace {

const char* const kDetails =
    "Decodes page N (default 1) of the ILBM file FILE and writes it to OUT, as PNG, PAM\n"
    "or PPM by OUT's extension. Pages of 1 to 8 planes keep their palette in PNG (PAM and\n"
    "PPM get the colours); 24-plane and HAM pages become 24-bit colour. With --all every\n"
    "page is written, OUT naming each by its page number through %d (or %03d and the like),\n"
    "as in 'ilbm load pages.iff --all page-%d.png'. A page's mask plane becomes alpha (RGBA\n"
    "PNG, RGB_ALPHA PAM); its transparent colour a clear palette entry (tRNS) in PNG and alpha\n"
    "in PAM. PPM holds no alpha: a note says so.\n";

// Known before decoding, so a misnamed output costs no load.
bool WritableName(const std::string& path, std::string* error) {
  const std::string ext = LowerExtension(path);
  if (ext == "pam" || ext == "ppm" || (ext == "png" && HavePng())) return true;
  *error = ext == "png" ? "this build of ilbm does not write PNG; use PAM or PPM"
                        : "cannot tell the image type from the file name (use .png, .pam or .ppm)";
  return false;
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

int WritePage(const FilterModule& module, const std::string& file, const std::string& path, const FileInfo& info,
              const std::string& out) {
  Image image;
  int status = DecodePage(module, file, path, info, &image);
  if (status != ExitSuccess) return status;
  LoadPageAlpha(file, path, info.PageNumber, out, &image);
  std::string error;
  if (!WriteImage(out, image, &error)) {
    // The writer names the step that failed; the system tells why.
    const std::string why = error.rfind("cannot open", 0) == 0 ? OpenFailureReason(out, true) : "";
    return Fail(out, why.empty() ? error : error + ": " + why);
  }
  Tell(out, "page " + std::to_string(info.PageNumber) + " of " + std::to_string(info.PageCount) + " written, " +
                std::to_string(info.Width) + " x " + std::to_string(info.Height));
  return ExitSuccess;
}

}  // namespace

CLI::App* AddLoadCommand(CLI::App* app, LoadArgs* args) {
  CLI::App* command = app->add_subcommand("load", "Write a page as PNG, PAM or PPM");
  command->footer(kDetails);
  command->add_option("FILE", args->file, "ILBM file, '-' for standard input")->required();
  command->add_option("OUT", args->out, "Image file to write")->required();
  CLI::Option* all = command->add_flag("--all", args->all, "Every page, OUT holding %d");
  AddPageOption(command, "--page", &args->page, "Page N (negative: from the end)")->excludes(all);
  return command;
}

int RunLoad(const FilterModule& module, const LoadArgs& args) {
  size_t slotAt = 0, slotLength = 0;
  const bool slot = FindPageNumberSlot(args.out, &slotAt, &slotLength);
  if (args.all && !slot) return UsageError("load", "--all needs OUT to hold one %d for the page number");

  std::string error;
  if (!WritableName(args.out, &error)) return Fail(args.out, error);
  std::string path;
  if (!InputPath(args.file, &path, &error)) return Fail(args.file, error);

  FileInfo info{};
  int status = FindPage(module, args.file, path, args.all ? 1 : args.page, &info);
  if (status != ExitSuccess) return status;
  if (!args.all) return WritePage(module, args.file, path, info, args.out);
  const int32_t count = info.PageCount;
  for (int32_t p = 1; p <= count && status == ExitSuccess; ++p) {
    status = p == 1 ? ExitSuccess : FindPage(module, args.file, path, p, &info);
    if (status == ExitSuccess)
      status = WritePage(module, args.file, path, info, NameForPage(args.out, slotAt, slotLength, info.PageNumber));
  }
  return status;
}
