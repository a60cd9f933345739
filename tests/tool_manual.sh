#!/usr/bin/env bash
# The manual page and the completion scripts as a user meets them: man renders the page
# without a warning, it has the sections of a manual page and says the shared closing lines
# once, its examples run against the bundled samples, `ilbm help CMD` is `ilbm CMD --help`,
# and each shell loads its completion script and completes commands, options and choices.
set -uo pipefail
ilbm=$1
man_page=$2
completions=$3
samples=$4
work=$5

failures=0
passed=0
check() {  # check NAME COMMAND...: one case
  local name=$1
  shift
  if "$@"; then passed=$((passed + 1)); else echo "FAIL: $name"; failures=$((failures + 1)); fi
}

rm -rf "$work" && mkdir -p "$work"

renders_cleanly() {
  local warnings
  warnings=$(MANWIDTH=80 man --warnings -l "$man_page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "$warnings"; return 1; }
  warnings=$(groff -ww -man -Tutf8 -z "$man_page" 2>&1)
  [ -z "$warnings" ] || { echo "$warnings"; return 1; }
}
check "man renders without warnings" renders_cleanly

has_sections() {
  local text section
  text=$(MANWIDTH=80 man -l "$man_page" 2>/dev/null)
  for section in NAME SYNOPSIS DESCRIPTION COMMANDS "EXIT STATUS" ENVIRONMENT EXAMPLES "SEE ALSO"; do
    grep -qx "$section" <<<"$text" || { echo "no $section section"; return 1; }
  done
  for command in info load save delete help completion; do
    grep -qx "   ilbm $command" <<<"$text" || { echo "no section for $command"; return 1; }
  done
  local footers
  footers=$(grep -c 'Exit status:' <<<"$text")
  [ "$footers" -eq 0 ] || { echo "the help footer stands $footers times"; return 1; }
}
check "manual sections" has_sections

# Every example of the page, as printed, in a folder holding the samples.
examples_run() {
  local folder=$work/examples line status=0
  mkdir -p "$folder" && ln -s "$samples" "$folder/samples"
  local commands
  commands=$(sed -n '/^\.SH EXAMPLES/,/^\.SH /{/^\.nf/,/^\.fi/{/^\./!p}}' "$man_page" | sed 's/\\-/-/g; s/\\e/\\/g')
  [ -n "$commands" ] || { echo "no examples"; return 1; }
  while IFS= read -r line; do
    (cd "$folder" && PATH="$(dirname "$ilbm"):$PATH" bash -o pipefail -c "$line" >/dev/null 2>&1) ||
      { echo "example failed: $line"; status=1; }
  done <<<"$commands"
  return $status
}
check "examples run" examples_run

help_matches() {
  local command
  for command in info load save delete; do
    diff <("$ilbm" help "$command") <("$ilbm" "$command" --help) >/dev/null || { echo "help $command differs"; return 1; }
  done
  diff <("$ilbm" help) <("$ilbm" --help) >/dev/null || return 1
  "$ilbm" help nosuch >/dev/null 2>&1
  [ $? -eq 2 ] || { echo "help of an unknown command is not a usage error"; return 1; }
}
check "ilbm help" help_matches

version_names_everything() {
  local text
  text=$("$ilbm" --version)
  grep -q '^ilbm [0-9]' <<<"$text" && grep -q '^module: ilbmfilter ' <<<"$text" &&
    grep -q '^build: ' <<<"$text" && grep -q '^libraries: .*CLI11' <<<"$text"
}
check "--version" version_names_everything

bash_completes() {
  # shellcheck disable=SC1090
  source "$completions/bash" || return 1
  complete -p ilbm >/dev/null || return 1
  local expect
  COMP_WORDS=(ilbm sa); COMP_CWORD=1; _ilbm
  expect="${COMPREPLY[*]}"; [ "$expect" = save ] || { echo "bash: 'ilbm sa' gave '$expect'"; return 1; }
  COMP_WORDS=(ilbm save --de); COMP_CWORD=2; _ilbm
  expect="${COMPREPLY[*]}"; [ "$expect" = --depth ] || { echo "bash: 'ilbm save --de' gave '$expect'"; return 1; }
  COMP_WORDS=(ilbm save --depth 2); COMP_CWORD=3; _ilbm
  expect="${COMPREPLY[*]}"; [ "$expect" = "2 24" ] || { echo "bash: 'ilbm save --depth 2' gave '$expect'"; return 1; }
}
check "bash completion" bash_completes

zsh_loads() {
  command -v zsh >/dev/null || { echo "zsh missing"; return 1; }
  local folder=$work/zsh
  mkdir -p "$folder" && cp "$completions/zsh" "$folder/_ilbm"
  zsh -n "$folder/_ilbm" || return 1
  # compinit finds the function through fpath, as an installed one is found.
  HOME=$work zsh -fc "fpath=($folder \$fpath); autoload -Uz compinit; compinit -u -d $work/zcompdump
    [[ \${_comps[ilbm]} == _ilbm ]] || exit 1; autoload -Uz _ilbm; whence -w _ilbm | grep -q function"
}
check "zsh completion" zsh_loads

fish_completes() {
  command -v fish >/dev/null || { echo "fish missing"; return 1; }
  local out
  out=$(HOME=$work fish --no-config -c "source $completions/fish; complete -C 'ilbm sa'") || return 1
  grep -q '^save' <<<"$out" || { echo "fish: 'ilbm sa' gave '$out'"; return 1; }
  out=$(HOME=$work fish --no-config -c "source $completions/fish; complete -C 'ilbm save --de'") || return 1
  grep -q '^--depth' <<<"$out" || { echo "fish: 'ilbm save --de' gave '$out'"; return 1; }
}
check "fish completion" fish_completes

rm -rf "$work"
echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
