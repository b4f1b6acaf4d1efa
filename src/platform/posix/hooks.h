// What tests may change in the POSIX platform layer.
#pragma once

#include <string>

#include "console_backend.h"

namespace platform::posix {

// Standard streams into memory instead of file descriptors 1 and 2. The
// console's shows_stream() still decides whether the text lands on it.
struct StreamCapture {
    std::string out;
    std::string err;
};
void capture_streams(StreamCapture* capture);  // null: back to descriptors

// Called by exit_process before the process ends (after everything is
// flushed); a hook that does not return replaces the exit.
using ExitHook = void (*)(int status);
void on_exit_process(ExitHook hook);

// Turns the scan's fast path (pass_clean_lines) on or off; off, it takes
// nothing and every line goes through read_line, and the caller counts the
// source's CRCs (count_source_crc gives false).
void use_fast_lines(bool on);

// Called before the fast path writes a run straight from the source's
// buffer (null: nothing).
using DirectWriteHook = void (*)();
void before_direct_write(DirectWriteHook hook);

// How large the windows are that files of at least that size are read
// through (a multiple of the page size); 0 reads every file with read().
// read() is the default: on the kernels measured last, the page work of
// mapping and unmapping each window cost more than read()'s copy out of
// the cache (bench/results.md).
inline constexpr size_t mapped_window_default = 0;
void use_mapped_reads(size_t window);

// Forces the character set used for the program's own characters.
void use_utf8(bool utf8);

}  // namespace platform::posix

namespace platform::posix {
// Closes open files, flushes the streams and the console and puts the
// terminal back, as the end of a run does (also at exit_process).
void finish();
}  // namespace platform::posix
