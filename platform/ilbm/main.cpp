// ilbm: describe, convert, save and delete pages of IFF ILBM files through the filter module.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "commands.h"
#include "messages.h"
#include "progress.h"
#include "safe_output.h"
#include "stdin_input.h"

#ifndef ILBM_TOOL_VERSION
#define ILBM_TOOL_VERSION "unknown"
#endif


// main appends this text to the footers of the info, load, save and delete commands, so the exit
// statuses and the '-' and '--' rules must hold for each of them.
const char* const kHelpFooter =
    "Exit status: 0 success, 1 failure (one line on standard error, naming the file),\n"
    "2 usage error. FILE or IN may be '-' for standard input; '--' ends the options.\n"
    "The module is ILBM_MODULE when set, else ilbmfilter beside this program or in\n"
    "../lib/ilbmfilter/ from it.";

namespace {

const char* const kDescription =
    "ilbm: describe, convert, save and delete pages of IFF ILBM files (single pages and\n"
    "multi-page CAT files) through the ilbmfilter module.";

// The first word of the command line that looks like an option but names none: a file
// name beginning with '-', which `--` lets through. Empty when there is none.
std::string UnknownOptionWord(const CLI::App& app, const CLI::App* sub, int argc, char** argv) {
  // Scans the raw arguments instead of asking the parser, which has already given up when this is
  // called. `sub` is null when no command was recognised.
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") break;
    // A lone "-" is standard input, not an option.
    if (word.size() < 2 || word[0] != '-') continue;
    char* end = nullptr;
    std::strtoll(word.c_str(), &end, 10);
    if (!*end) continue;  // a negative page number
    // "--page=3" is looked up as "--page". A short option may also carry its value directly, so
    // "-ofile" is tried as "-o"; the name[1] test keeps long names out of that.
    const std::string name = word.substr(0, word.find('='));
    const bool known = app.get_option_no_throw(name) || (sub && sub->get_option_no_throw(name)) ||
                       (name.size() > 2 && name[1] != '-' &&
                        (app.get_option_no_throw(name.substr(0, 2)) || (sub && sub->get_option_no_throw(name.substr(0, 2)))));
    if (!known) return word;
  }
  return "";
}

// The parser's message in the words of the rest of the command.
std::string InUserWords(const CLI::ParseError& e, const std::string& unknownWord) {
  std::string message = e.what();
  // The parser's messages about an option begin with its name and a colon. Without a colon the
  // whole message is taken.
  const std::string option = message.substr(0, message.find(':'));
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
    if (message.find("At Most") != std::string::npos) return option + " is given more than once";
    if (message.find("missing") != std::string::npos) return option + " needs a value";
  }
  if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
    // The unknown word explains more than the parser's list of leftovers, so it comes first; only
    // without one are there simply too many arguments.
    if (!unknownWord.empty()) return "there is no option '" + unknownWord + "' (a file name that begins with '-' goes after --)";
    const size_t colon = message.find(": ");
    return "more arguments than the command takes: " + (colon == std::string::npos ? message : message.substr(colon + 2));
  }
  if (dynamic_cast<const CLI::RequiredError*>(&e) && !unknownWord.empty())
    return "'" + unknownWord + "' is taken as an option, and there is none of that name; put -- before a file name "
           "that begins with '-'";
  return message;
}

// A usage error as one line; help and --version as asked.
int ReportParseError(CLI::App& app, const CLI::ParseError& e, int argc, char** argv) {
  // CLI11 delivers help and version requests as exceptions too, with the exit code for success;
  // app.exit prints their text.
  if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
    app.exit(e, std::cout, std::cerr);
    return ExitSuccess;
  }
  std::string command;
  const CLI::App* parsed = nullptr;
  // The empty filter makes get_subcommands list every command; called without an argument it would
  // list only the parsed ones.
  for (CLI::App* sub : app.get_subcommands({})) {
    if (sub->parsed()) {
      command = sub->get_name();
      parsed = sub;
    }
  }
  std::string message = InUserWords(e, UnknownOptionWord(app, parsed, argc, argv));
  // With no command parsed, the thing required is the command itself, and this message replaces
  // whatever was worded above.
  if (dynamic_cast<const CLI::RequiredError*>(&e) && command.empty()) message = "no command given";
  // One line, whatever the parser's message holds.
  for (char& c : message)
    if (c == '\n' || c == '\r') c = ' ';
  return UsageError(command, message);
}

bool IsCommand(const CLI::App& app, const char* word) {
  for (const CLI::App* sub : app.get_subcommands({}))
    if (sub->get_name() == word) return true;
  return false;
}

}  // namespace

// Binds the option to *page, which must stay alive until parsing is done. The validator only
// judges the text, and an empty string from it means accepted.
CLI::Option* AddPageOption(CLI::App* command, const std::string& name, long long* page, const std::string& help) {
  return command->add_option(name, *page, help)
      ->type_name("N")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            char* end = nullptr;
            // strtoll stops at the largest or smallest value on overflow, which the range test
            // then refuses, and *end catches text such as "3x". Zero is refused because pages
            // count from 1 or back from -1.
            const long long value = std::strtoll(text.c_str(), &end, 10);
            if (text.empty() || *end || value == 0 || value > 0x7FFFFFFF || value < -0x7FFFFFFF)
              return "bad page number '" + text + "' (1 is the first page, -1 the last)";
            return "";
          },
          "", "page"));
}

// The flags write straight into the caller's variables, which must outlive the parse. `subject`
// and `file` only complete the help sentences.
void AddEditOptions(CLI::App* command, const std::string& file, const std::string& subject, bool* inPlace,
                    bool* noWait) {
  command->add_flag("--in-place", *inPlace,
                    "Change " + subject + " where it is, without a copy: quicker on a very large file, but a kill, "
                    "crash or full disk during the edit can leave it with no readable page");
  command->add_flag("--no-wait", *noWait, "Fail at once if another edit of " + file + " is under way");
}

int main(int argc, char** argv) {
  CLI::App app{kDescription, "ilbm"};
  app.footer(kHelpFooter);
  app.set_version_flag("--version", VersionText, "Name the versions of the program, its module and its libraries");
  app.set_help_all_flag("--help-all", "Every command's help at once");
  // Exactly one command is required, so at most one parsed() test below can be true.
  app.require_subcommand(1, 1);
  // The common options may also follow the command.
  app.fallthrough();
  bool quiet = false, verbose = false;
  CLI::Option* quietOption = app.add_flag("-q,--quiet", quiet, "No notes and no progress bar; errors only");
  // Giving both flags is a usage error, so quiet and verbose are never both true after parsing.
  app.add_flag("-v,--verbose", verbose, "Say what was done, on standard error")->excludes(quietOption);

  // The commands' options store into these structures while parsing, so they live in main until
  // the chosen command has run.
  InfoArgs infoArgs;
  LoadArgs loadArgs;
  SaveArgs saveArgs;
  DeleteArgs deleteArgs;
  CLI::App* info = AddInfoCommand(&app, &infoArgs);
  CLI::App* load = AddLoadCommand(&app, &loadArgs);
  CLI::App* save = AddSaveCommand(&app, &saveArgs);
  CLI::App* remove = AddDeleteCommand(&app, &deleteArgs);
  for (CLI::App* sub : {info, load, save, remove}) {
    // Appended, not replaced: what a command's footer already says stays ahead of the common text.
    sub->footer(sub->get_footer() + "\n" + kHelpFooter);
    sub->fallthrough();
  }
  HelpArgs helpArgs;
  CompletionArgs completionArgs;
  CLI::App* help = AddHelpCommand(&app, &helpArgs);
  CLI::App* completion = AddCompletionCommand(&app, &completionArgs);

  // Catches a mistyped command before the parser can describe it as something else. Only the first
  // word is tested; when an option comes first, the parser deals with the rest.
  if (argc >= 2 && argv[1][0] != '-' && !IsCommand(app, argv[1]))
    return UsageError("", std::string("unknown command '") + argv[1] + "'");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return ReportParseError(app, e, argc, argv);
  }
  // The flags have their values only once parsing has succeeded, so usage errors are reported
  // before this takes effect.
  SetVerbosity(quiet, verbose);
  ProgressSilence(quiet);
  // Help and completion return before the module is loaded, so they work even where it cannot be
  // found.
  if (help->parsed()) return RunHelp(&app, helpArgs);
  if (completion->parsed()) return RunCompletion(&app, completionArgs);

  FilterModule module;
  std::string error;
  if (!LoadFilterModule(DefaultModulePath(), &module, &error)) {
    std::fprintf(stderr, "ilbm: %s\n", error.c_str());
    return ExitFailure;
  }
  int status = ExitFailure;
  try {
    if (info->parsed()) status = RunInfo(module, infoArgs);
    else if (load->parsed()) status = RunLoad(module, loadArgs);
    else if (save->parsed()) status = RunSave(module, saveArgs);
    else if (remove->parsed()) status = RunDelete(module, deleteArgs);
  } catch (const std::bad_alloc&) {
    // One line naming the file, as every other failure; the half-written output goes.
    AbandonPendingOutput();
    // Only the first of several files is named, and info without files stands for standard input.
    // The "-" is a temporary, which makes the whole expression one; binding it to a const
    // reference keeps it alive for the message.
    const std::string& file = info->parsed()   ? (infoArgs.files.empty() ? std::string("-") : infoArgs.files[0])
                              : load->parsed() ? (loadArgs.inputs.empty() ? loadArgs.file : loadArgs.inputs[0])
                              : save->parsed() ? saveArgs.in
                                               : deleteArgs.file;
    std::fprintf(stderr, "ilbm: %s: out of memory\n", file.c_str());
    status = ExitFailure;
  }
  // Reached after a normal return and after running out of memory alike, so the module is unloaded
  // and the spooled input removed in both cases.
  UnloadFilterModule(&module);
  RemoveSpooledInput();
  return status;
}
