cmake_minimum_required(VERSION 3.25)
# The README's line on the manual page holds for the installed pages, as man-db reads them: `man
# klarinto` shows the English page, the command it names for Dutch shows the Dutch one, and so does
# the Dutch session it names as an example.
file(READ ${README} readme)
string(REGEX REPLACE "[ \n]+" " " readme "${readme}")
string(REGEX MATCH "The package brings the manual page \\(([^)]*)\\)" line "${readme}")
set(line "${CMAKE_MATCH_1}")
string(REGEX MATCH "^`(man [^`]+)`" english "${line}")
set(english "${CMAKE_MATCH_1}")
string(REGEX MATCH "in Dutch with `([^`]+)`" dutch "${line}")
set(dutch "${CMAKE_MATCH_1}")
string(REGEX MATCH "such as `(LANG=[^`]+)`" session "${line}")
set(session "${CMAKE_MATCH_1}")
if(NOT english OR NOT dutch OR NOT session)
  message(FATAL_ERROR "the README's manual page line names no English command, Dutch command or Dutch session: "
                      "${line}")
endif()

file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK}/prefix RESULT_VARIABLE rc
  OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
# The session's language exists as a compiled locale on a Dutch system; here it is compiled for the
# test alone.
file(MAKE_DIRECTORY ${WORK}/locales)
execute_process(COMMAND localedef -i nl_NL -f UTF-8 ${WORK}/locales/nl_NL.UTF-8 RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "localedef could not compile nl_NL.UTF-8: ${rc}")
endif()

# The page's first section heading as `command` shows it, with the given variables beside the
# installed pages and with no language of the caller's.
function(first_heading command variables result)
  separate_arguments(arguments UNIX_COMMAND "${command}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LANGUAGE --unset=LC_ALL --unset=LC_MESSAGES
                          LANG=C.UTF-8 MANPATH=${WORK}/prefix/share/man LOCPATH=${WORK}/locales MANWIDTH=80
                          MANPAGER=cat ${variables} ${arguments}
    OUTPUT_VARIABLE page ERROR_VARIABLE errors RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(SEND_ERROR "`${variables} ${command}` failed (${rc}): ${errors}")
  endif()
  string(REGEX MATCH "\n(NAME|NAAM)\n" heading "${page}")
  set(${result} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

first_heading("${english}" "" heading)
if(NOT heading STREQUAL "NAME")
  message(SEND_ERROR "`${english}` showed no English page (${heading})")
endif()
first_heading("${dutch}" "" heading)
if(NOT heading STREQUAL "NAAM")
  message(SEND_ERROR "`${dutch}` showed no Dutch page (${heading})")
endif()
first_heading("${english}" "${session}" heading)
if(NOT heading STREQUAL "NAAM")
  message(SEND_ERROR "`${session} ${english}` showed no Dutch page (${heading})")
endif()
