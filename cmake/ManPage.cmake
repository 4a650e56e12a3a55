# Writes the manual page of a program from the text its --help prints (and each command's
# --help after it), so that the page and --help never say different things.
#   cmake -DPROGRAM=<file> -DNAME=<name> -DVERSION=<version> -DOUT=<page> [-DCOMMANDS=a,b]
#         -P ManPage.cmake
function(stratus_help_text out)
  execute_process(COMMAND ${PROGRAM} ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE code
                  ERROR_QUIET)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${ARGN} --help failed (${code})")
  endif()
  # roff: backslashes doubled, a line that starts with '.' or '\'' kept as text.
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(ENV{QT_QPA_PLATFORM} offscreen)
stratus_help_text(help)
set(page ".TH ${NAME} 1 \"\" \"${NAME} ${VERSION}\" \"User Commands\"\n")
string(APPEND page ".SH NAME\n${NAME}\n.SH SYNOPSIS AND OPTIONS\n.nf\n${help}.fi\n")
string(REPLACE "," ";" COMMANDS "${COMMANDS}")
foreach(command IN LISTS COMMANDS)
  stratus_help_text(command_help ${command})
  string(TOUPPER "${command}" title)
  string(APPEND page ".SH ${title}\n.nf\n${command_help}.fi\n")
endforeach()
string(APPEND page ".SH SEE ALSO\nThe README and docs/ installed with ${NAME}.\n")
file(WRITE ${OUT} "${page}")
