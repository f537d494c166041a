# cmake -DROOT=<source tree> -DVERSION=<project version> -P check_manual_pages.cmake
#
# Every manual page's footer names the project's version (mdoc's .Os), so
# that a page read from an install says which release it describes, and
# names where the README and the samples are installed.
file(GLOB pages ${ROOT}/man/*.1)
if(NOT pages)
  message(SEND_ERROR "man/ has no pages")
endif()
foreach(page IN LISTS pages)
  file(STRINGS ${page} os REGEX "^\\.Os")
  if(NOT os STREQUAL ".Os ledgers ${VERSION}")
    message(SEND_ERROR "${page}: \"${os}\", not \".Os ledgers ${VERSION}\"")
  endif()
  file(STRINGS ${page} doc REGEX "^\\.It Pa /usr/share/doc/ledgers/$")
  if(NOT doc)
    message(SEND_ERROR "${page}: no FILES entry for /usr/share/doc/ledgers/")
  endif()
endforeach()
