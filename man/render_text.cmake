# Renders one manual page as plain ASCII text with CR LF line ends, the
# form a Windows user opens in any editor.
#   cmake -DGROFF=groff -DPAGE=x.1 -DOUTPUT=x.txt -P render_text.cmake
execute_process(
  COMMAND ${GROFF} -mdoc -Tascii -P-c -P-b -P-u ${PAGE}
  OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT errors STREQUAL "")
  message(FATAL_ERROR "groff failed on ${PAGE} (${rc}):\n${errors}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
