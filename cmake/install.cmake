# Installing: the program and its manual page, the DOS and Windows programs
# as files to copy to those machines, the example; and a Debian package of
# the same (cpack -G DEB).
include(GNUInstallDirs)

# The manual page carries the project's version.
configure_file(${CMAKE_SOURCE_DIR}/man/pelvan.1.in ${CMAKE_BINARY_DIR}/pelvan.1 @ONLY)

install(TARGETS pelvan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/pelvan.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/pelvan)
install(FILES ${CMAKE_SOURCE_DIR}/examples/pelvan.ctl ${CMAKE_SOURCE_DIR}/examples/nodelist.115
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/pelvan/examples)

# The other platforms' programs, where this build makes them; OPTIONAL
# leaves out what was not built.
if(TARGET pelvdos)
  install(FILES ${CMAKE_BINARY_DIR}/pelvdos.com DESTINATION ${CMAKE_INSTALL_DATADIR}/pelvan OPTIONAL)
endif()
install(FILES ${CMAKE_BINARY_DIR}/pelvan.exe DESTINATION ${CMAKE_INSTALL_DATADIR}/pelvan OPTIONAL)

set(CPACK_PACKAGE_NAME pelvan)
set(CPACK_PACKAGE_VERSION ${PELVAN_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "short lists of FidoNet-style nodelists")
set(CPACK_PACKAGE_DESCRIPTION
    "Reads a full nodelist and writes a short list: the zone part and the regions and nets that a small control file names, stamped with a header line carrying the CRC-16 of the new file. The DOS program pelvdos.com, and the Windows program pelvan.exe where it was built, come along in /usr/share/pelvan.")
set(CPACK_PACKAGE_CONTACT "Pellivanto developers <pellivanto@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
find_program(PELVAN_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(PELVAN_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, zlib1g")
endif()
include(CPack)
