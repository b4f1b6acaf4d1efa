# Installing: the program and its manual page, the DOS and Windows programs
# as files to copy to those machines, the README, the licence and the
# examples. The Debian package (debian/) is made from this install.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/man_page.cmake)

set(PELVAN_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/pelvan)
set(PELVAN_MAN_TEMPLATE ${CMAKE_SOURCE_DIR}/man/pelvan.1.in)

# The page for the configured prefix, which the tests read.
pelvan_man_page(${PELVAN_MAN_TEMPLATE} ${CMAKE_BINARY_DIR}/pelvan.1 ${CMAKE_INSTALL_PREFIX}
                ${CMAKE_INSTALL_DATADIR} ${PELVAN_DOCDIR} ${PELVAN_VERSION})

install(TARGETS pelvan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The installed page is written for the prefix of the install itself.
set(PELVAN_INSTALLED_MAN ${CMAKE_BINARY_DIR}/man-install/pelvan.1)
install(CODE "
  include(\"${CMAKE_CURRENT_LIST_DIR}/man_page.cmake\")
  pelvan_man_page(\"${PELVAN_MAN_TEMPLATE}\" \"${PELVAN_INSTALLED_MAN}\" \"\${CMAKE_INSTALL_PREFIX}\"
                  \"${CMAKE_INSTALL_DATADIR}\" \"${PELVAN_DOCDIR}\" \"${PELVAN_VERSION}\")")
install(FILES ${PELVAN_INSTALLED_MAN} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${PELVAN_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/examples/pelvan.ctl ${CMAKE_SOURCE_DIR}/examples/nodelist.115
              ${CMAKE_SOURCE_DIR}/examples/pelvan.logrotate
        DESTINATION ${PELVAN_DOCDIR}/examples)

# The systemd units that run a control file of /etc/pelvan daily. The
# service names the program where this install puts it. A relative folder
# lies under the prefix; the Debian package gives its own.
set(PELVAN_SYSTEMD_UNITDIR lib/systemd/system CACHE STRING "Folder of the installed systemd units")
set(PELVAN_INSTALLED_SERVICE ${CMAKE_BINARY_DIR}/systemd-install/pelvan@.service)
install(CODE "
  set(PELVAN_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/pelvan\")
  configure_file(\"${CMAKE_SOURCE_DIR}/systemd/pelvan@.service.in\" \"${PELVAN_INSTALLED_SERVICE}\" @ONLY)")
install(FILES ${PELVAN_INSTALLED_SERVICE} ${CMAKE_SOURCE_DIR}/systemd/pelvan@.timer DESTINATION ${PELVAN_SYSTEMD_UNITDIR})

# The other platforms' programs, where this build makes them; OPTIONAL
# leaves out what was not built.
if(TARGET pelvdos)
  install(FILES ${CMAKE_BINARY_DIR}/pelvdos.com DESTINATION ${CMAKE_INSTALL_DATADIR}/pelvan OPTIONAL)
endif()
install(FILES ${CMAKE_BINARY_DIR}/pelvan.exe DESTINATION ${CMAKE_INSTALL_DATADIR}/pelvan OPTIONAL)
