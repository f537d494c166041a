# cmake -DROOT=<source tree> -DPROGRAMS=<program;...> -P check_program_sources.cmake
#
# A program reaches threads and locks only through the ledger core, whose
# calls the trace of a run sees: no source of a program's folder (its tests
# aside) names port/thread.h's namespace or includes a header of port/.
foreach(program IN LISTS PROGRAMS)
  file(GLOB sources ${ROOT}/${program}/*.cc ${ROOT}/${program}/*.h)
  if(NOT sources)
    message(SEND_ERROR "${program}/ has no sources")
  endif()
  foreach(source IN LISTS sources)
    if(source MATCHES "_test\\.cc$")
      continue()
    endif()
    file(STRINGS ${source} lines REGEX "port::|#include \"port/")
    foreach(line IN LISTS lines)
      message(SEND_ERROR "${source}: \"${line}\": a program reaches threads through ledger/worker_slots.h, ledger/account.h and ledger/trace.h, never port/ itself")
    endforeach()
  endforeach()
endforeach()
