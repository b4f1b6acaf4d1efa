# The program's own modules, shared by every platform's build.
set(PELVAN_MAIN_SOURCE ${CMAKE_CURRENT_LIST_DIR}/../src/pelvan.cpp)
set(PELVAN_LIBRARY_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../src/GLOBALS.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/pvconfig.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/pventries.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/pvlookup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/CALC_CRC.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/pvlog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/pvnames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/pvinfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/pvdisplay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/pvscan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/pvfamily.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/pvlines.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/pvdiff.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/pvmakediff.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/pvkeep.cpp
)
set(PELVAN_CORE_SOURCES ${PELVAN_MAIN_SOURCE} ${PELVAN_LIBRARY_SOURCES})
