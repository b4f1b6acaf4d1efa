# What the hosted platform layers (POSIX, Windows) share from src/platform:
# the block kernels of the scan's fast path, the reading of packed
# lists (ZIP, gzip) through zlib, and the big tables over the heap.
set(PELVAN_HOSTED_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../src/platform/line_scan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/platform/line_scan_plain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/platform/line_scan_sse2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/platform/line_scan_avx2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/platform/line_scan_avx512.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/platform/crc16.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/platform/crc16_plain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/platform/crc16_clmul.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/platform/crc16_avx2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/platform/crc16_avx512.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/platform/kernel_set.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/platform/source_count.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/platform/line_ends.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/platform/packed.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/platform/big_block.cpp)
