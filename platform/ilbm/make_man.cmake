# Writes the manual page ilbm(1) from the program's own help texts: `ilbm --help`, then
# `ilbm COMMAND --help` for each command it lists. Run as cmake -DILBM=... -DOUT=... -P.
function(run_help out)
  execute_process(COMMAND ${ILBM} ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ILBM} ${ARGN} failed: ${status}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Help text as roff lines kept as they are: backslashes escaped, and no line may begin with
# a control character.
function(as_roff text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

run_help(version --version)
string(STRIP "${version}" version)
run_help(main --help)
string(REGEX MATCH "Subcommands:\n(( +[a-z]+ [^\n]*\n)+)" listing "${main}")
string(REGEX MATCHALL "\n  [a-z]+ " names "\n${CMAKE_MATCH_1}")

as_roff("${main}" main_roff)
set(page ".TH ILBM 1 \"\" \"${version}\" \"User Commands\"\n")
string(APPEND page ".SH NAME\nilbm \\- describe, convert, save and delete pages of IFF ILBM files\n")
string(APPEND page ".SH SYNOPSIS\n.B ilbm\n[\\fIOPTIONS\\fR] \\fICOMMAND\\fR [\\fIARGUMENTS\\fR]\n")
string(APPEND page ".SH DESCRIPTION\n.nf\n${main_roff}.fi\n")
foreach(name ${names})
  string(STRIP "${name}" name)
  run_help(help ${name} --help)
  as_roff("${help}" help_roff)
  string(TOUPPER "${name}" title)
  string(APPEND page ".SH ILBM ${title}\n.nf\n${help_roff}.fi\n")
endforeach()
file(WRITE ${OUT} "${page}")
