# Packages of the installed tree: each program's CMakeLists.txt installs it
# to bin/, the top level installs the documentation. Linux gets a .tar.gz
# and a .deb, Windows a .zip (cpack -G, or the package presets, choose).
set(LEDGER_PACKAGE_CONTACT "ledgers developers <ledgers@example.invalid>"
    CACHE STRING "Maintainer named in the packages")

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR ${PROJECT_NAME})
set(CPACK_PACKAGE_CONTACT ${LEDGER_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ DEB)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# Depends on the libc and libstdc++ versions that the programs were linked
# against, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# ledger_timeline is a Python 3 script; the programs need no Python.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS python3)

include(CPack)
