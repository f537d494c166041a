# cmake -DBUILD_DIR=... -DPREFIX=... -DFILES=a;b
#       -DPROGRAM_CASES=bin/x=case:stderr_lines:exit;... -DCASE_DIR=...
#       -DRUN_CASE=... [-DEXPLORE=bin/ledger_explore] [-DEMULATOR=...] [-DCRLF=ON]
#       [-DTIMELINE=bin/ledger_timeline -DTIMELINE_SOURCE=... [-DTIMELINE_PYTHON=/usr/bin/python3]]
#       [-DMAN=man -DMANDIR=share/man -DMAN_PAGES=a;b] -P check_install.cmake
foreach(var BUILD_DIR PREFIX FILES PROGRAM_CASES CASE_DIR RUN_CASE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_install: ${var} is not set")
  endif()
endforeach()

# The install writes BUILD_DIR/install_manifest.txt, the list by which a
# user removes what `cmake --install` put in a prefix of theirs: this
# test's install must leave the user's list as it was.
set(manifest "${BUILD_DIR}/install_manifest.txt")
file(REMOVE "${manifest}.test-saved")
if(EXISTS "${manifest}")
  file(RENAME "${manifest}" "${manifest}.test-saved")
endif()
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
file(REMOVE "${manifest}")
if(EXISTS "${manifest}.test-saved")
  file(RENAME "${manifest}.test-saved" "${manifest}")
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed (${rc}):\n${out}")
endif()

# Exactly the expected files: nothing missing, nothing of the test or build
# machinery carried along.
file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${PREFIX}" "${PREFIX}/*")
list(SORT found)
set(expected ${FILES})
list(SORT expected)
if(NOT found STREQUAL expected)
  string(REPLACE ";" "\n  " found "${found}")
  string(REPLACE ";" "\n  " expected "${expected}")
  message(FATAL_ERROR "installed tree differs.\nexpected:\n  ${expected}\ninstalled:\n  ${found}")
endif()

# The installed ledger_timeline is the source's script; on POSIX its first
# line names the interpreter asked for (Debian's /usr/bin/python3), which
# runs it.
if(TIMELINE)
  file(READ "${TIMELINE_SOURCE}" source_script)
  file(READ "${PREFIX}/${TIMELINE}" installed_script)
  if(TIMELINE_PYTHON)
    string(REGEX REPLACE "^#![^\n]*\n" "#!${TIMELINE_PYTHON}\n" source_script "${source_script}")
  endif()
  if(NOT installed_script STREQUAL source_script)
    string(REGEX MATCH "^[^\n]*" first_line "${installed_script}")
    message(FATAL_ERROR "installed ${TIMELINE} is not the source's script with the first line "
                        "\"#!${TIMELINE_PYTHON}\" (its first line: \"${first_line}\")")
  endif()
  if(TIMELINE_PYTHON AND EXISTS "${TIMELINE_PYTHON}" AND NOT EMULATOR)
    execute_process(COMMAND "${PREFIX}/${TIMELINE}" --help
                    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR NOT out MATCHES "ledger_timeline")
      message(FATAL_ERROR "installed ${TIMELINE} --help failed (${rc}):\n${out}${err}")
    endif()
  endif()
endif()

# The expected output is copied: run_case writes its results beside it, and
# the end-to-end test of the same case may be running at the same time.
set(work_dir "${PREFIX}-cases")
file(REMOVE_RECURSE "${work_dir}")
foreach(entry IN LISTS PROGRAM_CASES)
  if(NOT entry MATCHES "^(.+)=([^:=]+):(-?[0-9]+):(-?[0-9]+)$")
    message(FATAL_ERROR "check_install: bad PROGRAM_CASES entry ${entry}")
  endif()
  set(program ${CMAKE_MATCH_1})
  set(case ${CMAKE_MATCH_2})
  file(COPY "${CASE_DIR}/${case}.out" DESTINATION "${work_dir}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -DPROGRAM=${PREFIX}/${program} "-DEMULATOR=${EMULATOR}"
      -DINPUT=${CASE_DIR}/${case}.in -DEXPECTED=${work_dir}/${case}.out
      -DSTDERR_LINES=${CMAKE_MATCH_3} -DEXIT=${CMAKE_MATCH_4} -DCRLF=${CRLF} -P "${RUN_CASE}"
    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "installed ${program} failed its case ${case}:\n${out}")
  endif()
endforeach()

# Each manual page as a user reads it: by name, from the installed tree.
if(MAN)
  foreach(page IN LISTS MAN_PAGES)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env MANWIDTH=80 LC_ALL=C.UTF-8
                      "${MAN}" --warnings -M "${PREFIX}/${MANDIR}" -P cat ${page}
                    OUTPUT_VARIABLE shown ERROR_VARIABLE warnings RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "" OR NOT shown MATCHES "\n *${page} -")
      message(FATAL_ERROR "man ${page} from ${PREFIX} (${rc}):\n${warnings}${shown}")
    endif()
  endforeach()
endif()

# The installed explorer runs the program whose logic it holds.
if(EXPLORE)
  execute_process(COMMAND ${EMULATOR} "${PREFIX}/${EXPLORE}" pooled_ledger
                  INPUT_FILE "${CASE_DIR}/pooled_deposit.in"
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "pooled_ledger: 1 outcome over [0-9]+ schedules? \\(every state explored: [0-9]+ states\\)")
    message(FATAL_ERROR "installed ${EXPLORE} failed (${rc}):\n${out}${err}")
  endif()
endif()
