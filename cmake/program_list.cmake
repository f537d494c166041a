# The list of programs, LEDGER_PROGRAMS, as the code and the tests that
# take every program read it: ledger/program_list.h for C++ (the target
# ledger_programs, with every program's logic), and programs.txt at the top
# of the build tree, a line "<program> <input>" each, for the Python tests
# and .ci/check_packages. Included once every program's folder is added.
set(LIST_INCLUDES "")
set(LIST_ENTRIES "")
set(list_lines "")
foreach(program IN LISTS LEDGER_PROGRAMS)
  get_target_property(input ${program} LEDGER_INPUT)
  string(APPEND LIST_INCLUDES "#include \"${program}/${program}.h\"\n")
  string(APPEND LIST_ENTRIES "    {&programs::${program}, InputFormat::${input}},\n")
  string(APPEND list_lines "${program} ${input}\n")
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/program_list.h.in
               ${PROJECT_BINARY_DIR}/generated/ledger/program_list.h @ONLY)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/programs.txt CONTENT "${list_lines}")

add_library(ledger_programs INTERFACE)
target_include_directories(ledger_programs INTERFACE ${PROJECT_BINARY_DIR}/generated)
foreach(program IN LISTS LEDGER_PROGRAMS)
  target_link_libraries(ledger_programs INTERFACE ${program}_logic)
endforeach()
