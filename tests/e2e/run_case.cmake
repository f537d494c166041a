# Runs one program on one input and checks all three results: stdout byte for
# byte, stderr empty or one line naming the program, and the exit status.
#
#   cmake -DPROGRAM=... -DINPUT=file -DEXPECTED=file -DSTDERR_LINES=0|1
#         -DEXIT=n [-DEMULATOR=launcher;args] [-DCRLF=ON] -P run_case.cmake
#
# CRLF=ON accepts exactly one difference: every line end is CR LF, as a
# Windows console program writes it.
foreach(var PROGRAM INPUT EXPECTED STDERR_LINES EXIT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_case: ${var} is not set")
  endif()
endforeach()

get_filename_component(name "${PROGRAM}" NAME_WE)
set(actual_file "${EXPECTED}.actual")
execute_process(
  COMMAND ${EMULATOR} "${PROGRAM}"
  INPUT_FILE "${INPUT}"
  OUTPUT_FILE "${actual_file}"
  ERROR_VARIABLE err
  RESULT_VARIABLE rc)

file(READ "${actual_file}" actual)
file(READ "${EXPECTED}" expected)
set(eol "\n")
if(CRLF)
  string(REPLACE "\n" "\r\n" expected "${expected}")
  set(eol "\r\n")
endif()

set(failures "")
if(NOT actual STREQUAL expected)
  string(APPEND failures "stdout differs.\n--- expected ---\n${expected}--- actual ---\n${actual}----------------\n")
endif()
if(NOT "${rc}" STREQUAL "${EXIT}")
  string(APPEND failures "exit status ${rc}, expected ${EXIT}\n")
endif()
if(STDERR_LINES EQUAL 0)
  if(NOT err STREQUAL "")
    string(APPEND failures "stderr should be empty, holds: ${err}\n")
  endif()
else()
  string(FIND "${err}" "${eol}" first_eol)
  string(LENGTH "${err}" err_len)
  string(LENGTH "${eol}" eol_len)
  math(EXPR one_line_len "${first_eol} + ${eol_len}")
  if(first_eol LESS 0 OR NOT one_line_len EQUAL err_len)
    string(APPEND failures "stderr should be one line, holds: [${err}]\n")
  elseif(NOT err MATCHES "^${name}: ")
    string(APPEND failures "stderr should start with '${name}: ', holds: ${err}\n")
  endif()
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
