# Copies a script with its first line, the "#!" line, naming another
# interpreter: the installed ledger_timeline names /usr/bin/python3 (as
# Debian's policy asks) where the source's names `env python3`.
#   cmake -DSCRIPT=in -DINTERPRETER=/usr/bin/python3 -DOUTPUT=out -P set_interpreter.cmake
file(READ ${SCRIPT} text)
if(NOT text MATCHES "^#![^\n]*\n")
  message(FATAL_ERROR "${SCRIPT} does not start with a #! line")
endif()
string(REGEX REPLACE "^#![^\n]*\n" "#!${INTERPRETER}\n" text "${text}")
file(WRITE ${OUTPUT}.new "${text}")
file(CHMOD ${OUTPUT}.new FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(RENAME ${OUTPUT}.new ${OUTPUT})
