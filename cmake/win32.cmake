# pelvan.exe: the 32-bit Windows console program, built with the MinGW-w64
# cross compiler from the core modules and src/platform/win32, with the DOS
# part (the DOS program that leaves the screen as it finds it) at its head
# as its DOS stub. Custom commands, as for pelvdos, so that none of the host
# build's flags reach it.

find_program(PELVAN_WIN32_CXX NAMES i686-w64-mingw32-g++)
if(NOT PELVAN_WIN32_CXX)
  message(WARNING "pelvan.exe needs the cross compiler i686-w64-mingw32-g++ (apt-get install g++-mingw-w64-i686): "
                  "not built; -DPELVAN_WIN32=OFF silences this")
  return()
endif()

# zlib, linked statically, unpacks the packed lists (apt-get install
# libz-mingw-w64-dev); its header is in the cross compiler's own include path.
find_file(PELVAN_WIN32_ZLIB NAMES libz.a PATHS /usr/i686-w64-mingw32/lib NO_DEFAULT_PATH)
find_path(PELVAN_WIN32_ZLIB_INCLUDE NAMES zlib.h PATHS /usr/i686-w64-mingw32/include NO_DEFAULT_PATH)
if(NOT PELVAN_WIN32_ZLIB OR NOT PELVAN_WIN32_ZLIB_INCLUDE)
  message(WARNING "pelvan.exe needs zlib for MinGW-w64 (apt-get install libz-mingw-w64-dev): "
                  "not built; -DPELVAN_WIN32=OFF silences this")
  return()
endif()

set(PELVAN_WIN32_DIR ${CMAKE_CURRENT_LIST_DIR}/../src/platform/win32)
file(GLOB PELVAN_WIN32_PLATFORM_SOURCES CONFIGURE_DEPENDS ${PELVAN_WIN32_DIR}/*.cpp)
include(${CMAKE_CURRENT_LIST_DIR}/hosted_sources.cmake)
list(APPEND PELVAN_WIN32_PLATFORM_SOURCES ${PELVAN_HOSTED_SOURCES})
set(PELVAN_WIN32_CXXFLAGS
  -std=c++20 -O2 -Wall -Wextra -DWIN32_LEAN_AND_MEAN -D_WIN32_WINNT=0x0501
  "-DPELVAN_VERSION=\"${PELVAN_VERSION}\""
  -I${CMAKE_CURRENT_LIST_DIR}/../src -I${CMAKE_CURRENT_LIST_DIR}/../src/platform -I${PELVAN_WIN32_DIR})

set(win32_objects)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/win32-obj)
foreach(source ${PELVAN_CORE_SOURCES} ${PELVAN_WIN32_PLATFORM_SOURCES})
  get_filename_component(stem ${source} NAME_WE)
  set(object ${CMAKE_BINARY_DIR}/win32-obj/${stem}.o)
  set(extra)
  # The platform's entry point splits the command line and then calls the
  # program's `main` under this name.
  if(source STREQUAL PELVAN_MAIN_SOURCE)
    set(extra -Dmain=pelvan_main)
  endif()
  add_custom_command(
    OUTPUT ${object}
    COMMAND ${PELVAN_WIN32_CXX} ${PELVAN_WIN32_CXXFLAGS} ${extra} -MD -MF ${object}.d -c ${source} -o ${object}
    DEPENDS ${source}
    DEPFILE ${object}.d
    COMMENT "Compiling ${stem}.cpp for Windows"
    COMMAND_EXPAND_LISTS VERBATIM)
  list(APPEND win32_objects ${object})
endforeach()

set(PELVAN_WIN32_LINKED ${CMAKE_BINARY_DIR}/win32-obj/pelvan-nostub.exe)
add_custom_command(
  OUTPUT ${PELVAN_WIN32_LINKED}
  # The header says what the program needs: Windows XP (5.1), whose
  # KERNEL32 and msvcrt have every function it imports.
  COMMAND ${PELVAN_WIN32_CXX} -static -s -Wl,--major-os-version,5,--minor-os-version,1
          -Wl,--major-subsystem-version,5,--minor-subsystem-version,1 -o ${PELVAN_WIN32_LINKED} ${win32_objects}
          ${PELVAN_WIN32_ZLIB}
  DEPENDS ${win32_objects} ${PELVAN_WIN32_ZLIB}
  COMMENT "Linking the Windows program"
  VERBATIM)

set(PELVAN_EXE ${CMAKE_BINARY_DIR}/pelvan.exe)
# CMake reads a dependency on ".../pelvan.exe" as one on the host target
# `pelvan`, so the target below waits for this stamp instead.
set(PELVAN_EXE_STAMP ${CMAKE_BINARY_DIR}/win32-obj/pelvan.exe.stamp)
if(TARGET pelvdos)
  # The DOS part: pelvdos without the clearing of the screen, whose flat
  # image the post-link step wraps as an MZ program.
  pelvdos_program(pelvan_dos_part pelvstub.com dos-stub-obj -DPELVAN_DOS_STUB)
  get_target_property(stub_image pelvan_dos_part PELVDOS_FLAT)
  set(PELVAN_STUB_EXE ${CMAKE_BINARY_DIR}/pelvstub.exe)
  add_custom_command(
    OUTPUT ${PELVAN_EXE_STAMP} ${PELVAN_EXE} ${PELVAN_STUB_EXE}
    COMMAND pelvan_pe_stub ${stub_image} ${PELVAN_STUB_EXE}
    COMMAND pelvan_pe_stub ${stub_image} ${PELVAN_EXE} ${PELVAN_WIN32_LINKED}
    COMMAND ${CMAKE_COMMAND} -E touch ${PELVAN_EXE_STAMP}
    DEPENDS ${PELVAN_WIN32_LINKED} ${stub_image} pelvan_pe_stub
    COMMENT "Putting the DOS part at the head of pelvan.exe"
    VERBATIM)
  if(PELVAN_TESTS)
    # The DOS part alone that leaves a copy of the screen in SCREEN.DMP as
    # it exits, for the DOSBox tests that look at the screen.
    pelvdos_program(pelvan_dos_part_screen pelvsscr.com dos-stub-screen-obj -DPELVAN_DOS_STUB -DPELVAN_DOS_SCREEN_DUMP)
    get_target_property(stub_screen_image pelvan_dos_part_screen PELVDOS_FLAT)
    set(PELVAN_STUB_SCREEN_EXE ${CMAKE_BINARY_DIR}/pelvsscr.exe)
    add_custom_command(
      OUTPUT ${PELVAN_STUB_SCREEN_EXE}
      COMMAND pelvan_pe_stub ${stub_screen_image} ${PELVAN_STUB_SCREEN_EXE}
      DEPENDS ${stub_screen_image} pelvan_pe_stub
      COMMENT "Making the screen-copying DOS part an MZ program"
      VERBATIM)
    add_custom_target(pelvan_dos_part_screen_exe ALL DEPENDS ${PELVAN_STUB_SCREEN_EXE})
    add_dependencies(pelvan_dos_part_screen_exe pelvan_dos_part_screen)
  endif()
else()
  message(WARNING "pelvan.exe is built without its DOS part, which needs the DOS build")
  add_custom_command(OUTPUT ${PELVAN_EXE_STAMP} ${PELVAN_EXE}
    COMMAND ${CMAKE_COMMAND} -E copy ${PELVAN_WIN32_LINKED} ${PELVAN_EXE}
    COMMAND ${CMAKE_COMMAND} -E touch ${PELVAN_EXE_STAMP}
    DEPENDS ${PELVAN_WIN32_LINKED} VERBATIM)
endif()
add_custom_target(pelvan_win32 ALL DEPENDS ${PELVAN_EXE_STAMP})
# The DOS part's image is another target's output: without this order the
# Makefile generator copies its rules here too, and a parallel build may
# run them twice at once (a link of a half-written object).
if(TARGET pelvan_dos_part)
  add_dependencies(pelvan_win32 pelvan_dos_part)
endif()
set_target_properties(pelvan_win32 PROPERTIES PELVAN_EXE ${PELVAN_EXE})

if(PELVAN_TESTS)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/../tests/platform/win32 ${CMAKE_BINARY_DIR}/tests/platform/win32)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/../tests/win32 ${CMAKE_BINARY_DIR}/tests/win32)
endif()
