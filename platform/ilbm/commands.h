// The subcommands of the ilbm command. Each has a record of its options, one function that
// declares those options to the command-line parser (all of a subcommand's options in one
// place), and one that runs it and returns the process exit status.
#pragma once

#include <string>
#include <vector>

#include "module_loader.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

struct InfoArgs {
  std::vector<std::string> files;
  long long page = 1;
  bool pageGiven = false;  // without --page, every page is described
  bool all = false;
  bool json = false;
};

struct LoadArgs {
  std::string file, out;
  long long page = 1;
  bool all = false;  // every page, OUT holding %d for the page number
  std::string format;  // png, pam, ...: overrides OUT's extension
  bool noAlpha = false;    // leave transparency out
  std::string background;  // paint clear pixels this colour (#RRGGBB, RRGGBB or a name)
  bool partial = false;    // a page whose data ends early: keep the rows decoded, fill the rest
  // With outDir every name on the command line is an input, each written into that folder
  // under its own name; `jobs` files at once (0: one per core).
  std::vector<std::string> inputs;
  std::string outDir;
  int jobs = 0;
};

struct SaveArgs {
  std::string in, out;
  bool multi = false, unpacked = false, insert = false, replace = false;
  bool fresh = false;  // replace whatever OUT holds (a multi-page OUT included)
  bool pageGiven = false;
  long long page = 0;
  long long fromPage = 1;  // the page of an ILBM input
  bool fromPageGiven = false;
  int depth = 0;  // 0: the smallest that holds the image
  bool trueColour = false;
  int colours = 0;  // 0: as many as the image has; else 2 to 256, reduced to fit
  bool inPlace = false;  // a multi-page edit by the module alone, without the protecting copy
  bool noWait = false;   // fail at once when another edit holds OUT
};

struct DeleteArgs {
  std::string file;
  long long page = 0;
  bool inPlace = false;  // the module's in-place edit, without the protecting copy
  bool noWait = false;   // fail at once when another edit holds FILE
};

struct HelpArgs {
  std::string command;  // empty: the program's own help
};

struct CompletionArgs {
  std::string shell;  // bash, zsh or fish
};

CLI::App* AddInfoCommand(CLI::App* app, InfoArgs* args);
CLI::App* AddLoadCommand(CLI::App* app, LoadArgs* args);
CLI::App* AddSaveCommand(CLI::App* app, SaveArgs* args);
CLI::App* AddDeleteCommand(CLI::App* app, DeleteArgs* args);

// help and completion need no module: they read the parser's own table of commands.
CLI::App* AddHelpCommand(CLI::App* app, HelpArgs* args);
CLI::App* AddCompletionCommand(CLI::App* app, CompletionArgs* args);
int RunHelp(CLI::App* app, const HelpArgs& args);
// --version: the program's, the module's and the libraries' versions, and the kind of build.
std::string VersionText();
int RunCompletion(const CLI::App* app, const CompletionArgs& args);

int RunInfo(const FilterModule& module, const InfoArgs& args);
int RunLoad(const FilterModule& module, const LoadArgs& args);
// load FILE... --out-dir DIR: every file as RunLoad writes one.
int RunBatchLoad(const FilterModule& module, const LoadArgs& args);
int RunSave(const FilterModule& module, const SaveArgs& args);
int RunDelete(const FilterModule& module, const DeleteArgs& args);

// A page number option: a whole number other than 0, negative counting from the end.
CLI::Option* AddPageOption(CLI::App* command, const std::string& name, long long* page, const std::string& help);
// The options of a command that edits a multi-page file: --in-place and --no-wait. `file` names
// the edited file in their help ("FILE"), `subject` as the in-place help says it ("a multi-page
// OUT" where the command can also write a single page).
void AddEditOptions(CLI::App* command, const std::string& file, const std::string& subject, bool* inPlace,
                    bool* noWait);
// The closing lines of every help text: exit statuses and where the module is found.
extern const char* const kHelpFooter;
