// Widths and bounds of the hosted POSIX build.
#pragma once

#include <limits.h>
#include <stddef.h>
#include <stdint.h>

using platform_word = int32_t;
using platform_uword = uint32_t;

namespace platform {
// Longest bare file name a directory entry can have, with its zero.
inline constexpr size_t ff_name_size = NAME_MAX + 1;
// Longest file name or path the program holds (the system's own limit).
inline constexpr size_t name_capacity = PATH_MAX - 1;
// Whether a SOURCELIST, TARGETLIST or LOGFILE line longer than a control-file piece
// is taken whole (up to name_capacity characters); where not, it is refused.
inline constexpr bool long_names_in_control_file = true;
// Whether the include lists get a hash index for the scan's lookups (here
// memory is plentiful); without one each lookup walks its list.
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
// its outputs: every run locks its own files, so a dead run's are told apart.
inline constexpr bool sweeps_leftovers = true;
// Whether the log keeps the names it must not be, as it was found apart
// from them, and looks them up again only when one changes (rather than
// for each line).
inline constexpr bool log_keeps_names = true;
// Whether the log shows the C1 controls as "?" too: terminals here may take bytes 0x80 to 0x9F,
// raw or as UTF-8, as C1 controls.
inline constexpr bool log_hides_c1_controls = true;
// Diffs applied in one run at most, each with its file open.
inline constexpr size_t diff_chain_max = 8;
// Bytes of a list's lines that a CRC gathers before it counts them, where
// the block CRC is many times faster than a line at a time; 0 counts each line as it comes.
inline constexpr size_t crc_gather_bytes = 4096;
// Whether packed family members are looked into (ZIP and gzip files).
inline constexpr bool unpacks_members = true;

// SIGTERM, SIGINT or SIGHUP asks the run to stop: the signal's number,
// 0 while none has come. The run looks at it where it may stop cleanly (each
// line it reads, and before its new files take their names) and ends there
// with an error; see watch_stop_signals.
extern volatile int stop_signal_number;
inline int stop_signal() { return stop_signal_number; }
// From here on a stop signal is taken as such. A second one, or one that
// comes while a reader that stopped reading holds the run up, ends the
// process at once, its unfinished new files removed.
void watch_stop_signals();
}  // namespace platform

namespace platform {
// Characters that begin an option on the command line. A "/" begins an
// absolute path here, so it names a file rather than marking an option.
inline constexpr char option_chars[] = "-";
// A hosted build answers -h, -?, --help and --version without running a job.
inline constexpr bool takes_help_and_version = true;
}  // namespace platform
