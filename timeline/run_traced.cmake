# cmake -DPROGRAM=... -DINPUT=... -DTRACE=... [-DEMULATOR=...] -P run_traced.cmake
# Runs a program on an input with LEDGER_TRACE naming TRACE; fails unless
# the run succeeds and leaves a trace there.
foreach(var PROGRAM INPUT TRACE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_traced: ${var} is not set")
  endif()
endforeach()
file(REMOVE "${TRACE}")
set(ENV{LEDGER_TRACE} "${TRACE}")
execute_process(COMMAND ${EMULATOR} "${PROGRAM}" INPUT_FILE "${INPUT}" OUTPUT_QUIET
                ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed (${rc}): ${err}")
endif()
if(NOT EXISTS "${TRACE}")
  message(FATAL_ERROR "${PROGRAM} wrote no trace to ${TRACE}")
endif()
