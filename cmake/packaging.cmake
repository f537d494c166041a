# Packages of the installed tree: each program's CMakeLists.txt installs it
# to bin/, man/ the manual pages, the top level the README and the licence.
# Linux gets a .tar.gz and a .deb, Windows a .zip (cpack -G, or the package
# presets, choose); CPackSourceConfig.cmake packs the sources alone.
#
# A packager names the maintainer and the home page, one variable each:
#   cmake --preset release -DLEDGER_PACKAGE_MAINTAINER="Jane Doe <jane@example.org>" \
#         -DLEDGER_PACKAGE_HOMEPAGE=https://example.org/ledgers
set(LEDGER_PACKAGE_MAINTAINER "the ledgers authors <ledgers@example.invalid>"
    CACHE STRING "Maintainer named in the packages and the Debian changelog, as \"Name <address>\"")
set(LEDGER_PACKAGE_HOMEPAGE "" CACHE STRING "Home page named in the packages; none when empty")

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "the ledgers authors")
set(CPACK_PACKAGE_CONTACT ${LEDGER_PACKAGE_MAINTAINER})
if(LEDGER_PACKAGE_HOMEPAGE)
  set(CPACK_PACKAGE_HOMEPAGE_URL ${LEDGER_PACKAGE_HOMEPAGE})
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
# Lines of at most 80 columns; a line that starts with a blank is shown as
# it stands (the Debian description's rule for lists).
set(CPACK_PACKAGE_DESCRIPTION [=[
Four small console programs keep bank-account balances and apply deposits
and withdrawals read from standard input. They do the same bookkeeping
under four concurrency disciplines, and the balances that they print show
what each discipline does:
 - direct_ledger applies each transaction on its main thread: every line
   shows the balance after its transaction.
 - relay_ledger gives each transaction a worker thread of its own, one at a
   time, and writes the line first: every line shows the balance before it.
 - pooled_ledger runs up to three workers at once on one account under one
   lock, each holding it 10 ms: its lines lag behind the workers, and only
   its closing line is sure to contain every transaction.
 - branch_ledger keeps a table of accounts with one lock each and up to
   five workers at once: it writes the whole table before and after, and
   workers on different accounts run in parallel.
ledger_timeline, a Python 3 script, draws the trace of a run as an SVG
timeline; ledger_explore lists every output a program can print for an
input, from its logic run under every schedule of its threads. Each
program has a manual page that gives its input format, its output lines
and its exit statuses.]=])
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ DEB)
endif()

# --- the .deb ------------------------------------------------------------------
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# Depends on the libc and libstdc++ versions that the programs were linked
# against, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# ledger_timeline is a Python 3 script that names /usr/bin/python3 as its
# interpreter (timeline/CMakeLists.txt): Debian's policy makes that
# interpreter a dependency. dpkg-shlibdeps adds the programs' libraries.
set(CPACK_DEBIAN_PACKAGE_DEPENDS python3)

# Debian's policy asks for /usr/share/doc/ledgers/copyright, holding the
# licence, and a compressed changelog. They are the component "debian",
# which only the .deb installs (cpack_options.cmake); it carries no
# separate LICENSE file, the copyright file has its text.
set(debian_dir ${PROJECT_BINARY_DIR}/debian)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
if(NOT license MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(Permission .*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE: no copyright line followed by the MIT licence text")
endif()
set(copyright_holder ${CMAKE_MATCH_1})
string(REPLACE "\n\n" "\n.\n" license_text "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " license_text " ${license_text}")
set(copyright_source "")
if(LEDGER_PACKAGE_HOMEPAGE)
  set(copyright_source "Source: ${LEDGER_PACKAGE_HOMEPAGE}\n")
endif()
file(WRITE ${debian_dir}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: ${PROJECT_NAME}\n"
  "${copyright_source}"
  "\n"
  "Files: *\n"
  "Copyright: ${copyright_holder}\n"
  "License: Expat\n"
  "${license_text}\n")

# The changelog names the version it describes; a new version needs an entry.
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^${PROJECT_NAME} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog starts with \"${changelog_head}\": "
                      "give version ${PROJECT_VERSION} an entry at its top")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog ${debian_dir}/changelog @ONLY)
find_program(LEDGER_GZIP gzip DOC "gzip, which compresses the manual pages and the Debian changelog")
if(LEDGER_GZIP)
  execute_process(COMMAND ${LEDGER_GZIP} -9nc ${debian_dir}/changelog
                  OUTPUT_FILE ${debian_dir}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${debian_dir}/copyright ${debian_dir}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
endif()

set(CPACK_LEDGER_BINARY_DIR ${PROJECT_BINARY_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_options.cmake)

# --- the sources ---------------------------------------------------------------
# The source package holds what git tracks: everything in the source tree
# but the build trees, the repository and editor files (as .gitignore
# says). .ci/run compares its list with `git ls-files`.
set(CPACK_SOURCE_GENERATOR TGZ)
string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" source_re "${PROJECT_SOURCE_DIR}")
set(CPACK_SOURCE_IGNORE_FILES
  "^${source_re}/\\.git(/|$)"
  "^${source_re}/build/"
  "^${source_re}/out/"
  "^${source_re}/CMakeUserPresets\\.json$"
  "\\.swp$"
  "/__pycache__/")
cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${PROJECT_BINARY_DIR}" NORMALIZE binary_in_source)
if(binary_in_source AND NOT PROJECT_BINARY_DIR STREQUAL PROJECT_SOURCE_DIR)
  string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" binary_re "${PROJECT_BINARY_DIR}")
  list(APPEND CPACK_SOURCE_IGNORE_FILES "^${binary_re}/")
endif()
# CPack writes the list into CPackSourceConfig.cmake as it stands, where
# each backslash is read once more.
string(REPLACE "\\" "\\\\" CPACK_SOURCE_IGNORE_FILES "${CPACK_SOURCE_IGNORE_FILES}")

include(CPack)

# The checks of the packages made, as the tests of their build
# (the linux-packages preset): each package installed and run, lintian on
# the .deb, the source package built from its unpacked tree.
option(LEDGER_PACKAGE_CHECKS "Make the checks of the packages built the tests of this build" OFF)
if(LEDGER_PACKAGE_CHECKS)
  enable_testing()
  foreach(kind linux lintian source)
    add_test(NAME packages.${kind}
             COMMAND ${PROJECT_SOURCE_DIR}/.ci/check_packages ${kind} ${PROJECT_BINARY_DIR}
             WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
    set_tests_properties(packages.${kind} PROPERTIES LABELS packages TIMEOUT 600)
  endforeach()
endif()
