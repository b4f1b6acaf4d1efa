// Widths and bounds of the 32-bit Windows console build.
#pragma once

#include <stddef.h>
#include <stdint.h>

using platform_word = int32_t;
using platform_uword = uint32_t;

namespace platform {
// A long name of a directory entry (at most 255 characters) and its zero.
inline constexpr size_t ff_name_size = 256;
// Longest file name or path the program holds: a path within MAX_PATH
// (260 with its zero).
inline constexpr size_t name_capacity = 259;
// A SOURCELIST, TARGETLIST or LOGFILE line longer than a control-file piece is
// taken whole, up to name_capacity characters.
inline constexpr bool long_names_in_control_file = true;
// The include lists get a hash index for the scan's lookups.
inline constexpr bool index_include_lists = true;
// Whether a big block's bytes are the program's own memory (see
// big_address), read and written in place.
inline constexpr bool big_blocks_near = true;
// Whether the include entries are kept in big blocks: not here, where the
// heap holds any number of nodes.
inline constexpr bool entries_in_big_blocks = false;
// Whether a name may lead to a file through a link (symbolic or hard).
inline constexpr bool files_have_links = true;
// Whether a refused control-file line is logged: the rest of the file is
// read for the names the log is held against.
inline constexpr bool logs_refused_lines = true;
// Whether a run removes the files that earlier runs, killed, left beside
// its outputs: a living run holds its own open and locked, so a dead run's
// are told apart.
inline constexpr bool sweeps_leftovers = true;
// No signal asks the run to stop here: a console event (Ctrl-C, the window closed) ends it, its unfinished new files removed.
inline constexpr int stop_signal() { return 0; }
inline void watch_stop_signals() {}
// Whether the log keeps the names it must not be, as it was found apart
// from them, and looks them up again only when one changes (rather than
// for each line).
inline constexpr bool log_keeps_names = true;
// Whether the log shows the C1 controls as "?" too: a terminal that shows it may take bytes
// 0x80 to 0x9F, raw or as UTF-8, as C1 controls.
inline constexpr bool log_hides_c1_controls = true;
// Diffs applied in one run at most, each with its file open.
inline constexpr size_t diff_chain_max = 8;
// Bytes of a list's lines that a CRC gathers before it counts them, where
// the block CRC is many times faster than a line at a time; 0 counts each line as it comes.
inline constexpr size_t crc_gather_bytes = 4096;
// Whether packed family members are looked into (ZIP and gzip files).
inline constexpr bool unpacks_members = true;
}  // namespace platform

namespace platform {
// Characters that begin an option on the command line: "-" and "/", as in
// the DOS programs. A hosted build answers -h, -?, --help and --version
// without running a job; every other option is ignored.
inline constexpr char option_chars[] = "-/";
inline constexpr bool takes_help_and_version = true;
}  // namespace platform
