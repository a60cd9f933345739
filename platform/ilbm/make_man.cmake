# Writes the manual page ilbm(1) from the program's own help texts: `ilbm --help`, then
# `ilbm COMMAND --help` for each command it lists. The closing lines every help text shares
# (exit statuses, standard input, where the module is found) become the EXIT STATUS and
# ENVIRONMENT sections once instead of standing under every command. Run as
# cmake -DILBM=... -DOUT=... -P make_man.cmake.
function(run_help out)
  execute_process(COMMAND ${ILBM} ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ILBM} ${ARGN} failed: ${status}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Text as roff: backslashes escaped, dashes kept as the ASCII hyphen-minus that options need,
# and no line beginning with a control character.
function(as_roff text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(require_match what text)
  if(text STREQUAL "")
    message(FATAL_ERROR "make_man: the help text no longer has ${what}")
  endif()
endfunction()

run_help(version --version)
string(REGEX MATCH "^[^\n]*" version "${version}")
run_help(main --help)

# The shared closing lines, as `ilbm --help` ends with them.
string(FIND "${main}" "Exit status:" footer_at)
if(footer_at LESS 0)
  message(FATAL_ERROR "make_man: no 'Exit status:' lines in ilbm --help")
endif()
string(SUBSTRING "${main}" ${footer_at} -1 footer)
string(SUBSTRING "${main}" 0 ${footer_at} main_body)
string(REPLACE "\n" " " footer_line "${footer}")
string(REGEX MATCH "Exit status: ([^.]*)\\." exit_sentence "${footer_line}")
require_match("an exit status sentence" "${exit_sentence}")
string(REGEX MATCHALL "([0-9]+) ([^,(]+)(\\([^)]*\\))?" statuses "${CMAKE_MATCH_1}")
string(REGEX MATCH "The module is .*$" module_sentence "${footer_line}")
string(STRIP "${module_sentence}" module_sentence)
require_match("the sentence on where the module is found" "${module_sentence}")
string(REGEX MATCH "\\. ([^.]*standard input[^.]*\\.)" stdin_sentence "${footer_line}")
set(stdin_sentence "${CMAKE_MATCH_1}")

# The program's description: the lines before its usage line.
string(REGEX MATCH "^(.*)\nUsage:" description "${main_body}")
string(REPLACE "\n" " " description "${CMAKE_MATCH_1}")
string(REGEX MATCH "Options:\n(.*)\n\nSubcommands:\n(.*)\n\n" lists "${main_body}")
set(common_options "${CMAKE_MATCH_1}\n")
set(listing "${CMAKE_MATCH_2}\n")
require_match("a list of commands" "${listing}")
string(REGEX MATCHALL "(^|\n)  [a-z]+ " names "${listing}")

as_roff("${description}" description_roff)
as_roff("${common_options}" common_roff)
as_roff("${stdin_sentence}" stdin_roff)
set(page ".TH ILBM 1 \"\" \"${version}\" \"User Commands\"\n")
string(APPEND page ".SH NAME\nilbm \\- describe, convert, save and delete pages of IFF ILBM files\n")
string(APPEND page ".SH SYNOPSIS\n")
set(commands_roff "")
foreach(name ${names})
  string(STRIP "${name}" name)
  run_help(help ${name} --help)
  string(REPLACE "${footer}" "" help "${help}")
  string(REGEX MATCH "Usage: ilbm ${name} ([^\n]*)" usage "${help}")
  require_match("a usage line for ${name}" "${usage}")
  as_roff("${CMAKE_MATCH_1}" usage_roff)
  string(APPEND page ".B ilbm ${name}\n${usage_roff}\n.br\n")
  string(REGEX REPLACE "Usage: [^\n]*\n" "" help "${help}")
  string(STRIP "${help}" help)
  as_roff("${help}\n" help_roff)
  string(APPEND commands_roff ".SS ilbm ${name}\n.nf\n${help_roff}.fi\n")
endforeach()
string(APPEND page ".B ilbm\n\\-\\-help | \\-\\-version\n")
string(APPEND page ".SH DESCRIPTION\n${description_roff}\n.PP\n${stdin_roff}\n")
string(APPEND page ".PP\nOptions of every command, given before or after the command:\n.nf\n${common_roff}.fi\n")
string(APPEND page ".SH COMMANDS\n${commands_roff}")

string(APPEND page ".SH EXIT STATUS\n")
foreach(status ${statuses})
  string(REGEX MATCH "^([0-9]+) (.*)$" parts "${status}")
  string(STRIP "${CMAKE_MATCH_2}" meaning)
  as_roff("${meaning}" meaning_roff)
  string(APPEND page ".TP\n.B ${CMAKE_MATCH_1}\n${meaning_roff}\n")
endforeach()

as_roff("${module_sentence}" module_roff)
string(APPEND page ".SH ENVIRONMENT\n.TP\n.B ILBM_MODULE\n${module_roff}\n")

# Each example is run by the tests against the bundled samples, so none can go stale.
set(examples
  "Describe every page of a file|ilbm info --all samples/pages.iff"
  "The same as JSON|ilbm info --json samples/pages.iff"
  "Page 2 as PNG|ilbm load samples/pages.iff two.png --page 2"
  "Every page, one PNG each|ilbm load samples/pages.iff --all page-%d.png"
  "A page through a netpbm pipe|ilbm load samples/pages.iff - --format ppm | pamscale 2 > big.ppm"
  "A PNG as a single-page file|ilbm save two.png two.iff"
  "Start a multi-page file with it (or append it to one)|ilbm save two.png book.iff --multi"
  "Append page 3 of another file behind it|ilbm save samples/pages.iff book.iff --multi --from-page 3"
  "Delete page 1 of it|ilbm delete book.iff --page 1")
string(APPEND page ".SH EXAMPLES\n")
foreach(example ${examples})
  string(REPLACE "|" ";" parts "${example}")
  list(GET parts 0 what)
  list(SUBLIST parts 1 -1 command)
  list(JOIN command "|" command)
  as_roff("${what}:" what_roff)
  as_roff("${command}" command_roff)
  string(APPEND page ".PP\n${what_roff}\n.RS\n.nf\n${command_roff}\n.fi\n.RE\n")
endforeach()
string(APPEND page ".SH SEE ALSO\n.BR ppmtoilbm (1),\n.BR ilbmtoppm (1),\n.BR ffmpeg (1),\n.BR pam (5)\n")
string(APPEND page ".PP\nThe host programmer's guide, docs/host\\-guide.md in the sources.\n")
file(WRITE ${OUT} "${page}")
