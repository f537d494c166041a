# Release builds hardened as Debian hardens its own packages: fortified
# libc calls, a stack protector, position-independent programs, full RELRO
# with immediate binding. Each flag is added only where the compiler or
# linker takes it, through ledger_options, so every program, test and
# baseline of ours is built alike.
#
# ELF targets only. MinGW-w64's linker already marks the .exe files for
# ASLR and DEP (DYNAMIC_BASE, HIGH_ENTROPY_VA, NX_COMPAT), and its stack
# protector, through the static libssp, would add ADVAPI32.dll to the two
# imports (KERNEL32.dll, msvcrt.dll) that the Windows programs keep. MSVC
# has its own defaults (/GS, /DYNAMICBASE).
option(LEDGER_HARDENING "Harden Release and MinSizeRel builds (ELF targets)" ON)
if(NOT LEDGER_HARDENING OR WIN32 OR APPLE OR MSVC)
  return()
endif()

include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)

check_pie_supported(OUTPUT_VARIABLE pie_output LANGUAGES CXX)
if(CMAKE_CXX_LINK_PIE_SUPPORTED)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
else()
  message(STATUS "Hardening: no PIE (${pie_output})")
endif()

set(hardened_configs Release,MinSizeRel)
# _FORTIFY_SOURCE needs optimisation, which those configurations have; the
# -U first keeps a compiler that predefines it from warning about a
# redefinition (compile options keep their order, definitions come first).
target_compile_options(ledger_options INTERFACE
                       "$<$<CONFIG:${hardened_configs}>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")

foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "LEDGER_HAVE${flag}" have)
  check_cxx_compiler_flag(${flag} ${have})
  if(${have})
    target_compile_options(ledger_options INTERFACE $<$<CONFIG:${hardened_configs}>:${flag}>)
  endif()
endforeach()

check_linker_flag(CXX "LINKER:-z,relro,-z,now" LEDGER_HAVE_RELRO_NOW)
if(LEDGER_HAVE_RELRO_NOW)
  target_link_options(ledger_options INTERFACE $<$<CONFIG:${hardened_configs}>:LINKER:-z,relro,-z,now>)
endif()
