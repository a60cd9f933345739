// ilbm: describe, convert, save and delete pages of IFF ILBM files through the filter module.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands.h"
#include "host/results.h"

namespace {

const char* kUsage =
    "usage: ilbm COMMAND [ARGS]\n"
    "  info FILE [--page N | --all]     describe pages of an ILBM file\n"
    "  load FILE OUT [--page N]         write a page as PNG, PAM or PPM (by OUT's extension)\n"
    "  save IN OUT.iff [options]        save a PNG, PAM or PPM image as an ILBM page\n"
    "  delete FILE --page N             delete a page of a multi-page file\n"
    "Each command takes --help. The module is ilbmfilter beside this program, or $ILBM_MODULE.\n";

}  // namespace

int ReportFailure(const std::string& file, int result) {
  std::fprintf(stderr, "ilbm: %s: %s (result %d)\n", file.c_str(), ResultMeaning(result), result);
  return 1;
}

int ReportUsage(const std::string& message, const char* usage) {
  if (!message.empty()) std::fprintf(stderr, "ilbm: %s\n", message.c_str());
  std::fputs(usage, stderr);
  return 2;
}

bool ParsePageNumber(const std::string& text, long long* page) {
  if (text.empty()) return false;
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  if (*end != '\0' || value < -2147483648LL || value > 4294967295LL) return false;
  *page = value;
  return true;
}

int main(int argc, char** argv) {
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  std::string command = argv[1];
  Arguments args(argv + 2, argv + argc);
  int (*run)(const FilterModule&, const Arguments&) = nullptr;
  if (command == "info") run = RunInfo;
  else if (command == "load") run = RunLoad;
  else if (command == "save") run = RunSave;
  else if (command == "delete") run = RunDelete;
  if (!run) return ReportUsage("unknown command '" + command + "'", kUsage);

  FilterModule module;
  std::string error;
  if (!LoadFilterModule(DefaultModulePath(), &module, &error)) {
    std::fprintf(stderr, "ilbm: %s\n", error.c_str());
    return 1;
  }
  int status = run(module, args);
  UnloadFilterModule(&module);
  return status;
}
