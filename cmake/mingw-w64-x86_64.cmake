# Cross build for 64-bit Windows console programs with MinGW-w64 on Linux,
# tests run under Wine.
#
#   cmake -S . -B build/windows --toolchain cmake/mingw-w64-x86_64.cmake
#
# The posix thread model is the one whose GCC 12 has std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime: an .exe that needs libstdc++ or libwinpthread DLLs beside
# it does not start on a machine (or in a Wine prefix) that lacks them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Debian's wine64 keeps its launcher out of PATH.
find_program(LEDGER_WINE64 NAMES wine64 HINTS /usr/lib/wine /usr/lib/x86_64-linux-gnu/wine
             DOC "Wine launcher that runs the tests")
if(LEDGER_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LEDGER_WINE64})
else()
  message(STATUS "No wine64 (Debian: apt-get install wine64): the tests of this build cannot run here")
endif()
