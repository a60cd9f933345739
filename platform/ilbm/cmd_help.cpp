// ilbm help and ilbm completion: the help of one command, and shell completion scripts
// written from the parser's own table of commands and options, so that neither can fall
// behind the options the program really takes.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>

#include "colour_reduce.h"
#include "commands.h"
#include "messages.h"

#if __has_include(<png.h>)
#include <png.h>
#endif
#if __has_include(<zlib.h>)
#include <zlib.h>
#endif

#ifndef ILBM_TOOL_VERSION
// Produces the version text, the help of the program or of one command, and completion scripts for
// bash, zsh and fish. The three writers walk the same CLI::App: CommandsOf lists its subcommands,
// OptionsOf reduces their options to OptionWords, and each writer turns these into its shell's
// syntax with the quoting and joining helpers. RunCompletion picks the writer and flushes what it
// wrote. Commands must be registered on the app before a script or help is asked for, as only
// those present are listed.
#define ILBM_TOOL_VERSION "unknown"
#endif
#ifndef ILBM_MODULE_VERSION
#define ILBM_MODULE_VERSION "unknown"
#endif

namespace {

// One option in a form no shell owns. OptionsOf fills it, long names before short ones, and never
// returns one without a name, so the writers may rely on names[0].
struct OptionWords {
  std::vector<std::string> names;  // "--page", "-p"
  bool takesValue = false;
  std::vector<std::string> choices;  // the fixed values of --format and the like
  std::string help;
};

// The fixed choices of an option, read from its type name ("N:{1,2,3}" or "{png,pam}").
std::vector<std::string> ChoicesOf(const CLI::Option* option) {
  std::vector<std::string> choices;
  const std::string type = option->get_type_name();
  const size_t open = type.find('{');
  const size_t close = type.rfind('}');
  // Without a pair of braces in the right order the option has no fixed choices, and the empty
  // list tells the writers so.
  if (open == std::string::npos || close == std::string::npos || close < open) return choices;
  std::string item;
  // The loop includes the closing brace, which ends the last item as a comma ends the others:
  // "{png,pam}" stores png at the comma and pam at the brace.
  for (size_t i = open + 1; i <= close; ++i) {
    if (i == close || type[i] == ',') {
      if (!item.empty()) choices.push_back(item);
      item.clear();
    } else if (type[i] != ' ') {
      item.push_back(type[i]);
    }
  }
  return choices;
}

std::vector<OptionWords> OptionsOf(const CLI::App* command) {
  std::vector<OptionWords> out;
  for (const CLI::Option* option : command->get_options()) {
    // Positional arguments such as FILE are not typed by name, so they have no place among the
    // option words.
    if (option->get_positional()) continue;
    OptionWords words;
    // CLI11 hands out the names without their dashes; they are put back here because bash and zsh
    // match the word as typed.
    for (const std::string& name : option->get_lnames()) words.names.push_back("--" + name);
    for (const std::string& name : option->get_snames()) words.names.push_back("-" + name);
    if (words.names.empty()) continue;
    // A flag expects at least 0 values and an option with a required value at least 1, so this
    // tells the two apart.
    words.takesValue = option->get_expected_min() > 0;
    words.choices = ChoicesOf(option);
    words.help = option->get_description();
    out.push_back(words);
  }
  return out;
}

std::vector<const CLI::App*> CommandsOf(const CLI::App* app) {
  std::vector<const CLI::App*> out;
  // The empty filter makes CLI11 return every registered subcommand; the overload without an
  // argument would return just those parsed on this command line.
  for (const CLI::App* sub : app->get_subcommands({})) out.push_back(sub);
  return out;
}

// Text inside single quotes in every one of the three shells.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // A single-quoted string cannot hold its own quote, so the string is closed, an escaped quote
    // added and the string reopened: it's becomes 'it'\''s'. Line breaks turn into blanks to keep
    // each entry on one line.
    if (c == '\'') out += "'\\''";
    else if (c == '\n') out += ' ';
    else out += c;
  }
  return out + "'";
}

// The first line of a description, short enough for a completion menu.
std::string Summary(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  // 67 bytes plus three dots make exactly 70, the longest summary returned.
  if (line.size() > 70) line = line.substr(0, 67) + "...";
  return line;
}

std::string Join(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// The script first finds the command, the first word after ilbm that does not start with a dash,
// then a case branch per command sets its options, the options that take values, and the choices
// for the word before the cursor.
void WriteBash(const CLI::App* app, std::FILE* out) {
  std::string commands;
  for (const CLI::App* sub : CommandsOf(app)) commands += (commands.empty() ? "" : " ") + sub->get_name();
  std::vector<std::string> common;
  for (const OptionWords& o : OptionsOf(app))
    for (const std::string& n : o.names) common.push_back(n);
  std::fprintf(out,
               "# bash completion for ilbm; written by 'ilbm completion bash'\n"
               "_ilbm() {\n"
               "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
               "  local command= i\n"
               "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
               "    case ${COMP_WORDS[i]} in -*) ;; *) command=${COMP_WORDS[i]}; break ;; esac\n"
               "  done\n"
               "  local options=%s values= choices=\n"
               "  case $command in\n",
               Quoted(Join(common)).c_str());
  for (const CLI::App* sub : CommandsOf(app)) {
    std::vector<std::string> names, valued;
    std::string choiceCases;
    for (const OptionWords& o : OptionsOf(sub)) {
      for (const std::string& n : o.names) {
        names.push_back(n);
        if (o.takesValue) valued.push_back(n);
        // Each name gets its own branch, so --page and -p style pairs offer the same choices.
        if (!o.choices.empty()) choiceCases += "      " + n + ") choices=" + Quoted(Join(o.choices)) + " ;;\n";
      }
    }
    // The command's options are appended to the common ones already in $options. The blanks around
    // the values list let the script look for " $prev " as a whole word, so -p does not match
    // inside --page.
    std::fprintf(out, "    %s)\n      options=\"$options \"%s; values=%s\n", sub->get_name().c_str(),
                 Quoted(Join(names)).c_str(), Quoted(" " + Join(valued) + " ").c_str());
    if (!choiceCases.empty()) std::fprintf(out, "      case $prev in\n%s      esac\n", choiceCases.c_str());
    std::fprintf(out, "      ;;\n");
  }
  // The order of the tests counts. Choices go first, since an option with choices that takes a
  // value is also in $values, where the reply is empty. Command names are offered only while no
  // command has been typed, and file names are the last resort.
  std::fprintf(out,
               "  esac\n"
               "  if [[ -n $choices ]]; then COMPREPLY=($(compgen -W \"$choices\" -- \"$cur\")); return; fi\n"
               "  if [[ $values == *\" $prev \"* ]]; then COMPREPLY=(); return; fi\n"
               "  if [[ -z $command && $cur != -* ]]; then\n"
               "    COMPREPLY=($(compgen -W %s -- \"$cur\")); return\n"
               "  fi\n"
               "  if [[ $cur == -* ]]; then COMPREPLY=($(compgen -W \"$options\" -- \"$cur\")); return; fi\n"
               "  COMPREPLY=($(compgen -f -- \"$cur\"))\n"
               "}\n"
               "complete -o filenames -F _ilbm ilbm\n",
               Quoted(commands).c_str());
}

// One zsh _arguments argument for an option: every name of it, its help, and its value.
std::string ZshArgument(const OptionWords& o) {
  // In an _arguments entry brackets enclose the help and colons separate the parts, so these
  // characters in the help become blanks.
  std::string help = Summary(o.help);
  for (char& c : help)
    if (c == '[' || c == ']' || c == ':') c = ' ';
  std::string names = o.names.size() == 1 ? o.names[0] : "{" + [&] {
    std::string s;
    for (const std::string& n : o.names) s += (s.empty() ? "" : ",") + n;
    return s;
  }() + "}";
  std::string argument = "[" + help + "]";
  // With names --page and -p and no choices the result is {--page,-p}'[help]:value: '; a lone
  // --format with choices gives '--format[help]:value:(png pam)'.
  if (o.takesValue) argument += o.choices.empty() ? ":value: " : ":value:(" + Join(o.choices) + ")";
  // Braces expand outside quotes only: the names stay bare, the rest is quoted.
  return o.names.size() == 1 ? Quoted(names + argument) : names + Quoted(argument);
}

// The script completes in two stages: the first _arguments call handles the common options and
// sets the state, then either the command names are described or the branch of the typed command
// runs its own _arguments.
void WriteZsh(const CLI::App* app, std::FILE* out) {
  std::fprintf(out,
               "#compdef ilbm\n"
               "# zsh completion for ilbm; written by 'ilbm completion zsh'\n"
               "_ilbm() {\n"
               "  local context state state_descr line\n"
               "  local -a commands common\n"
               "  commands=(\n");
  for (const CLI::App* sub : CommandsOf(app))
    std::fprintf(out, "    %s\n", Quoted(sub->get_name() + ":" + Summary(sub->get_description())).c_str());
  std::fprintf(out, "  )\n  common=(\n");
  for (const OptionWords& o : OptionsOf(app)) std::fprintf(out, "    %s\n", ZshArgument(o).c_str());
  std::fprintf(out,
               "  )\n"
               "  _arguments -C $common '1:command:->command' '*::arg:->args'\n"
               "  case $state in\n"
               "    command) _describe command commands ;;\n"
               "    args)\n"
               "      case ${words[1]} in\n");
  for (const CLI::App* sub : CommandsOf(app)) {
    std::fprintf(out, "        %s)\n          _arguments $common \\\n", sub->get_name().c_str());
    // Each option line ends in a backslash that continues the call; the file entry after the loop
    // ends it and closes the branch, also for a command without options.
    for (const OptionWords& o : OptionsOf(sub)) std::fprintf(out, "            %s \\\n", ZshArgument(o).c_str());
    std::fprintf(out, "            '*:file:_files' ;;\n");
  }
  // The closing test covers both ways of loading: autoloaded from $fpath, the file is the
  // function's body and must call _ilbm itself; sourced, it registers the function with compdef.
  std::fprintf(out,
               "      esac ;;\n"
               "  esac\n"
               "}\n"
               "if [[ $zsh_eval_context[-1] == loadautofunc ]]; then _ilbm \"$@\"; else compdef _ilbm ilbm; fi\n");
}

void WriteFish(const CLI::App* app, std::FILE* out) {
  std::string commands;
  // The names go unquoted into the condition, where fish must see them as separate words.
  for (const CLI::App* sub : CommandsOf(app)) commands += (commands.empty() ? "" : " ") + sub->get_name();
  std::fprintf(out, "# fish completion for ilbm; written by 'ilbm completion fish'\ncomplete -c ilbm -f\n");
  for (const CLI::App* sub : CommandsOf(app))
    std::fprintf(out, "complete -c ilbm -n 'not __fish_seen_subcommand_from %s' -a %s -d %s\n", commands.c_str(),
                 sub->get_name().c_str(), Quoted(Summary(sub->get_description())).c_str());
  // Writes one complete line for an option, offered while the condition holds.
  auto writeOption = [&](const OptionWords& o, const std::string& condition) {
    std::string line = "complete -c ilbm -n " + Quoted(condition);
    // Fish wants names without dashes and the kind given by a switch: --page becomes -l page and
    // -p becomes -s p.
    for (const std::string& n : o.names) line += n.compare(0, 2, "--") == 0 ? " -l " + n.substr(2) : " -s " + n.substr(1);
    if (o.takesValue) line += " -r";
    // With fixed choices -f keeps file names out of the list.
    if (!o.choices.empty()) line += " -f -a " + Quoted(Join(o.choices));
    line += " -d " + Quoted(Summary(o.help));
    std::fprintf(out, "%s\n", line.c_str());
  };
  // The condition true always holds, so the program's own options are offered before and after a
  // command.
  for (const OptionWords& o : OptionsOf(app)) writeOption(o, "true");
  for (const CLI::App* sub : CommandsOf(app)) {
    const std::string seen = "__fish_seen_subcommand_from " + sub->get_name();
    // File names were switched off for ilbm at the top of the script; -F brings them back once
    // this command is on the line.
    std::fprintf(out, "complete -c ilbm -n %s -F\n", Quoted(seen).c_str());
    for (const OptionWords& o : OptionsOf(sub)) writeOption(o, seen);
  }
}

}  // namespace

std::string VersionText() {
  // The version macros are joined to the text by literal concatenation, so a build that defines
  // them must give quoted strings.
  std::string text = "ilbm " ILBM_TOOL_VERSION "\n";
  // The module is loaded at run time, from the build it came with.
  text += "module: ilbmfilter " ILBM_MODULE_VERSION ", " + DefaultModulePath() + "\n";
#if defined(_WIN32)
  text += "build: win32 (MinGW-w64, i686)\n";
#elif defined(__i386__)
  text += "build: 32-bit Linux (i386)\n";
#elif defined(__x86_64__)
  text += "build: native (x86-64 Linux)\n";
#else
  text += "build: native\n";
#endif
  text += "libraries: CLI11 " CLI11_VERSION;
#ifdef PNG_LIBPNG_VER_STRING
  text += ", libpng " PNG_LIBPNG_VER_STRING;
#endif
#ifdef ZLIB_VERSION
  text += ", zlib " ZLIB_VERSION;
#endif
  // An empty name adds nothing to the list, not even a comma. No line break is added at the end.
  const std::string reducer = ColourReductionLibrary();
  if (!reducer.empty()) text += ", " + reducer;
  return text;
}

CLI::App* AddHelpCommand(CLI::App* app, HelpArgs* args) {
  CLI::App* command = app->add_subcommand("help", "Show the help of the program or of one command");
  command->add_option("COMMAND", args->command, "The command to describe");
  command->footer("'ilbm help CMD' shows what 'ilbm CMD --help' shows.");
  return command;
}

CLI::App* AddCompletionCommand(CLI::App* app, CompletionArgs* args) {
  CLI::App* command = app->add_subcommand("completion", "Write a shell completion script");
  command->add_option("SHELL", args->shell, "bash, zsh or fish")
      ->required()
      ->check(CLI::IsMember({"bash", "zsh", "fish"}));
  command->footer(
      "Writes the completion script of SHELL to standard output. Installed builds carry them\n"
      "already; by hand: 'source <(ilbm completion bash)', or for zsh save it as _ilbm in a\n"
      "folder of $fpath, for fish as ilbm.fish in ~/.config/fish/completions/.");
  return command;
}

int RunHelp(CLI::App* app, const HelpArgs& args) {
  if (args.command.empty()) {
    // app->help() would show the help command's own help: it is the one parsed.
    std::cout << app->get_formatter()->make_help(app, app->get_name(), CLI::AppFormatMode::Normal);
    return ExitSuccess;
  }
  for (CLI::App* sub : app->get_subcommands({})) {
    if (sub->get_name() == args.command) {
      // The formatter is called directly with the program's name in front, so the usage line reads
      // "ilbm delete" rather than just "delete".
      std::cout << sub->get_formatter()->make_help(sub, app->get_name() + " " + sub->get_name(),
                                                  CLI::AppFormatMode::Normal);
      return ExitSuccess;
    }
  }
  return UsageError("help", "unknown command '" + args.command + "'");
}

int RunCompletion(const CLI::App* app, const CompletionArgs& args) {
  if (args.shell == "bash") WriteBash(app, stdout);
  else if (args.shell == "zsh") WriteZsh(app, stdout);
  else WriteFish(app, stdout);
  // Text may still sit in the stdio buffer, so the flush must come before the status is chosen; a
  // full disk or closed pipe can show up only here.
  return std::fflush(stdout) == 0 ? ExitSuccess : Fail("completion", "cannot write to standard output");
}
