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
set(err_file "${EXPECTED}.stderr")
execute_process(
  COMMAND ${EMULATOR} "${PROGRAM}"
  INPUT_FILE "${INPUT}"
  OUTPUT_FILE "${actual_file}"
  ERROR_FILE "${err_file}"
  RESULT_VARIABLE rc)

# file(READ) drops every CR, so the checks look at the bytes, as hex pairs
# each followed by a blank so that a search cannot match across two bytes.
function(read_bytes file out)
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "(..)" "\\1 " hex "${hex}")
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()
function(text_bytes text out)
  string(HEX "${text}" hex)
  string(REGEX REPLACE "(..)" "\\1 " hex "${hex}")
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()

read_bytes("${actual_file}" actual)
read_bytes("${EXPECTED}" expected)
read_bytes("${err_file}" err)
file(READ "${err_file}" err_text)
# Wine's own client may report a lost connection on stderr when a process
# ends with threads still running (the runs that end at once underneath
# their workers): that line is the emulator's, not the program's.
if(EMULATOR)
  text_bytes("wine client error:" wine_line)
  string(FIND "${err}" "${wine_line}" at)
  while(at GREATER -1)
    string(SUBSTRING "${err}" 0 ${at} before)
    string(SUBSTRING "${err}" ${at} -1 rest)
    string(FIND "${rest}" "0a " line_end)
    if(line_end LESS 0)
      set(rest "")
    else()
      math(EXPR after "${line_end} + 3")
      string(SUBSTRING "${rest}" ${after} -1 rest)
    endif()
    set(err "${before}${rest}")
    string(FIND "${err}" "${wine_line}" at)
  endwhile()
endif()
set(eol "0a ")
if(CRLF)
  string(REPLACE "0a " "0d 0a " expected "${expected}")
  set(eol "0d 0a ")
endif()

set(failures "")
if(NOT actual STREQUAL expected)
  file(READ "${actual_file}" actual_text)
  file(READ "${EXPECTED}" expected_text)
  string(APPEND failures "stdout differs.\n--- expected ---\n${expected_text}--- actual ---\n${actual_text}"
         "--- expected bytes ---\n${expected}\n--- actual bytes ---\n${actual}\n----------------\n")
endif()
if(NOT "${rc}" STREQUAL "${EXIT}")
  string(APPEND failures "exit status ${rc}, expected ${EXIT}\n")
endif()
if(STDERR_LINES EQUAL 0)
  if(NOT err STREQUAL "")
    string(APPEND failures "stderr should be empty, holds: ${err_text}\n")
  endif()
else()
  string(FIND "${err}" "${eol}" first_eol)
  string(LENGTH "${err}" err_len)
  string(LENGTH "${eol}" eol_len)
  math(EXPR one_line_len "${first_eol} + ${eol_len}")
  text_bytes("${name}: " prefix)
  string(FIND "${err}" "${prefix}" prefix_at)
  if(first_eol LESS 0 OR NOT one_line_len EQUAL err_len)
    string(APPEND failures "stderr should be one line, holds: [${err_text}] (bytes: ${err})\n")
  elseif(NOT prefix_at EQUAL 0)
    string(APPEND failures "stderr should start with '${name}: ', holds: ${err_text}\n")
  endif()
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
