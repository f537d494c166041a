# Read by cpack for each generator (CPACK_PROJECT_CONFIG_FILE). The .deb
# installs the files of the default component and Debian's copyright and
# changelog (component "debian"); the other packages install everything
# but those, the licence included.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CPACK_LEDGER_BINARY_DIR};${CPACK_PACKAGE_NAME};Unspecified;/"
    "${CPACK_LEDGER_BINARY_DIR};${CPACK_PACKAGE_NAME};debian;/")
endif()
