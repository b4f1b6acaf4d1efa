# pelvdos: the real-mode DOS program, a .COM built from the core modules and
# src/platform/dos with the host's g++ and GNU ld. The objects are made by
# custom commands rather than a CMake target, so that none of the host build's
# flags (sanitizers, build type) reach the 16-bit code.

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i[3-6]86)$")
  message(WARNING "pelvdos needs an x86 GNU g++ (its -m16 mode): not built with "
                  "${CMAKE_CXX_COMPILER_ID} on ${CMAKE_SYSTEM_PROCESSOR}; -DPELVAN_DOS=OFF silences this")
  return()
endif()
find_program(PELVAN_DOS_LD NAMES ld.bfd ld REQUIRED)
find_program(PELVAN_DOS_OBJCOPY NAMES objcopy REQUIRED)

set(PELVAN_DOS_DIR ${CMAKE_CURRENT_LIST_DIR}/../src/platform/dos)
set(PELVAN_DOS_SOURCES
  ${PELVAN_CORE_SOURCES}
  ${PELVAN_DOS_DIR}/startup.cpp
  ${PELVAN_DOS_DIR}/runtime.cpp
  ${PELVAN_DOS_DIR}/command_line.cpp
  ${PELVAN_DOS_DIR}/path_split.cpp
  ${PELVAN_DOS_DIR}/console.cpp
  ${PELVAN_DOS_DIR}/files.cpp
  ${PELVAN_DOS_DIR}/clock.cpp
  ${PELVAN_DOS_DIR}/big_block.cpp
)
set(PELVAN_DOS_LINKER_SCRIPT ${PELVAN_DOS_DIR}/pelvdos.ld)

# The C++ library's headers want gnu/stubs-32.h from a 32-bit libc, which the
# program does not use: an empty one stands in.
set(PELVAN_DOS_SYSINCLUDE ${CMAKE_BINARY_DIR}/dos-sysinclude)
file(WRITE ${PELVAN_DOS_SYSINCLUDE}/gnu/stubs-32.h "/* no 32-bit libc: nothing to stub */\n")

set(PELVAN_DOS_CXXFLAGS
  -std=c++20 -m16 -march=i386 -ffreestanding -fno-pic -fno-pie
  -fno-asynchronous-unwind-tables -fno-stack-protector -fcf-protection=none
  -mpreferred-stack-boundary=2 -Os -ffunction-sections -fdata-sections
  # arguments in registers and no frame pointer: some KiB less code, which
  # the code's 64 KiB segment needs; every object, the runtime included, takes
  # the same convention
  -mregparm=3 -fomit-frame-pointer -fno-inline-small-functions
  --param=min-pagesize=0 -fno-exceptions -fno-rtti -fno-threadsafe-statics
  # the runtime's own memcpy and memset must not become calls to themselves
  -fno-tree-loop-distribute-patterns
  -Wall -Wextra
  "-DPELVAN_VERSION=\"${PELVAN_VERSION}\""
  -I${CMAKE_CURRENT_LIST_DIR}/../src -I${PELVAN_DOS_DIR} -isystem ${PELVAN_DOS_SYSINCLUDE}
)

# pelvdos_objects(<out-var> <dir> <extra flags>...): one object per source.
function(pelvdos_objects out_var subdir)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/${subdir})  # the Makefile generators do not make it
  set(objects)
  foreach(source ${PELVAN_DOS_SOURCES})
    get_filename_component(stem ${source} NAME_WE)
    set(object ${CMAKE_BINARY_DIR}/${subdir}/${stem}.o)
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${CMAKE_CXX_COMPILER} ${PELVAN_DOS_CXXFLAGS} ${ARGN} -MD -MF ${object}.d -c ${source} -o ${object}
      DEPENDS ${source}
      DEPFILE ${object}.d
      COMMENT "Compiling ${stem}.cpp for DOS (${subdir})"
      COMMAND_EXPAND_LISTS VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  set(${out_var} ${objects} PARENT_SCOPE)
endfunction()

# The host tool that makes an MZ program of an image (and pelvan.exe's stub).
add_executable(pelvan_pe_stub ${CMAKE_CURRENT_LIST_DIR}/pe_stub.cpp)

# pelvdos_program(<target> <file name> <dir> <extra flags>...): the MZ
# program (PELVDOS_IMAGE) and its flat image (PELVDOS_FLAT).
function(pelvdos_program target file subdir)
  pelvdos_objects(objects ${subdir} ${ARGN})
  set(image ${CMAKE_BINARY_DIR}/${file})
  set(flat ${CMAKE_BINARY_DIR}/${subdir}/${file}.bin)
  add_custom_command(
    OUTPUT ${image} ${flat}
    # Linked as ELF, where --gc-sections drops what nothing calls (for a
    # binary output ld keeps every section), then copied out as the image;
    # as an MZ program it may pass the 64 KiB a .COM file is held to.
    COMMAND ${PELVAN_DOS_LD} -m elf_i386 -nostdlib --gc-sections --no-check-sections --orphan-handling=error --no-warn-rwx-segments
            -T ${PELVAN_DOS_LINKER_SCRIPT} -Map ${CMAKE_BINARY_DIR}/${subdir}/${file}.map -o ${image}.elf ${objects}
    COMMAND ${PELVAN_DOS_OBJCOPY} -O binary ${image}.elf ${flat}
    COMMAND pelvan_pe_stub ${flat} ${image}
    DEPENDS ${objects} ${PELVAN_DOS_LINKER_SCRIPT} pelvan_pe_stub
    COMMENT "Linking DOS program ${file}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${image})
  set_target_properties(${target} PROPERTIES PELVDOS_IMAGE ${image} PELVDOS_FLAT ${flat} PELVDOS_OBJECTS "${objects}")
endfunction()

pelvdos_program(pelvdos pelvdos.com dos-obj)

if(PELVAN_TESTS)
  # The same program that leaves a copy of the screen in SCREEN.DMP as it
  # exits, for the tests that look at the console.
  pelvdos_program(pelvdos_screen pelvscr.com dos-screen-obj -DPELVAN_DOS_SCREEN_DUMP)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/../tests/platform/dos ${CMAKE_BINARY_DIR}/tests/platform/dos)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/../tests/dos ${CMAKE_BINARY_DIR}/tests/dos)
endif()
