# Joins text files into one with CR LF line ends, the form that any
# Windows editor shows: the Windows package's README.txt and LICENSE.txt.
#   cmake "-DINPUTS=a;b" -DOUTPUT=out.txt -P crlf_text.cmake
set(text "")
foreach(input IN LISTS INPUTS)
  file(READ ${input} part)
  string(APPEND text "${part}")
endforeach()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
