# Unit tests of a cross build: GoogleTest built from source for the target
# (the host's libraries are of no use there), and test discovery that runs
# the test programs through CMAKE_CROSSCOMPILING_EMULATOR.
set(LEDGER_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources built for a cross build")
if(NOT EXISTS ${LEDGER_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${LEDGER_GTEST_SOURCE_DIR} (Debian: apt-get install googletest)")
endif()

set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${LEDGER_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# Some GoogleTest versions define these aliases themselves.
foreach(lib gtest gtest_main)
  if(NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()

include(GoogleTest)

# Listing the tests means starting each test program under the emulator:
# do it when ctest runs (after the emulator has been prepared, not during
# the build) and allow for the emulator's slow start (ledger_test passes the
# timeout on).
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
set(LEDGER_TEST_DISCOVERY_TIMEOUT 60)
