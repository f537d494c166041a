# The three kinds of target this project builds, each declared by one
# function: a program, a test program, and a library that only tests use.

# ledger_program(<name> INPUT <format> SOURCES <sources>...): the program of
# the folder <name>/, whose <name>.h declares its record programs::<name>
# (ledger/program.h). Its logic, the library <name>_logic made of the
# sources, is what its tests link; the executable <name> is main.cc on the
# real thread layer, and it is installed. INPUT says what its input looks
# like, for the tests that take every program: amounts (account 1's
# amounts up to a 0) or accounts (a table of accounts, then pairs of
# account number and amount). A program is also named in LEDGER_PROGRAMS.
function(ledger_program name)
  cmake_parse_arguments(PARSE_ARGV 1 P "" "INPUT" "SOURCES")
  if(NOT P_INPUT MATCHES "^(amounts|accounts)$")
    message(FATAL_ERROR "ledger_program(${name}): INPUT amounts or INPUT accounts, not \"${P_INPUT}\"")
  endif()
  add_library(${name}_logic STATIC ${P_SOURCES})
  target_link_libraries(${name}_logic PUBLIC ledger_core)
  add_executable(${name} main.cc)
  target_link_libraries(${name} PRIVATE ${name}_logic port_threads)
  set_property(TARGET ${name} PROPERTY LEDGER_INPUT ${P_INPUT})
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# ledger_test_library(<name> SOURCES <files>... LIBS <libraries>...): a
# test-only library, for tests, fuzz targets and test-only programs alone:
# made only when tests are built (BUILD_TESTING), never installed.
function(ledger_test_library name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 L "" "" "SOURCES;LIBS")
  add_library(${name} STATIC ${L_SOURCES})
  target_link_libraries(${name} PUBLIC ${L_LIBS})
endfunction()

# How long listing one test program's tests may take: GoogleTest's own 5 s,
# unless cross_testing.cmake allowed for an emulator's slow start.
if(NOT DEFINED LEDGER_TEST_DISCOVERY_TIMEOUT)
  set(LEDGER_TEST_DISCOVERY_TIMEOUT 5)
endif()

# ledger_test(<name> SOURCES <files>... LIBS <libraries>... [LABELS <labels>...]
#             [PROPERTIES <test properties>...]): a GoogleTest program and
# its tests for ctest, each labelled unit unless LABELS names others. LIBS
# names the thread layer too (port_threads, or port_threads_sim for a test
# that chooses the order of the workers). Made only when tests are built.
function(ledger_test name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 T "" "" "SOURCES;LIBS;LABELS;PROPERTIES")
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
  # A parameterised test is named by its parameter's name alone: its value
  # printed, a struct's bytes, would make each ctest line hundreds of
  # characters wide.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT ${LEDGER_TEST_DISCOVERY_TIMEOUT} NO_PRETTY_VALUES
                       PROPERTIES LABELS "${T_LABELS}" ${T_PROPERTIES})
endfunction()
