// Widths and bounds of the real-mode DOS build.
#pragma once

#include <stddef.h>
#include <stdint.h>

using platform_word = int16_t;
using platform_uword = uint16_t;

namespace platform {
// An 8.3 name, its dot and its zero.
inline constexpr size_t ff_name_size = 13;
// Longest file name or path the program holds.
inline constexpr size_t name_capacity = 254;
// Whether a SOURCELIST, TARGETLIST or LOGFILE line longer than a control-file piece
// is taken whole; here such a line is refused with a message (DOS paths
// are short).
inline constexpr bool long_names_in_control_file = false;
// Whether the include lists get a hash index for the scan's lookups: not
// here, where its memory would cost the lists entries; each lookup walks
// its list.
inline constexpr bool index_include_lists = false;
// Whether a big block's bytes are the program's own memory (see
// big_address): not here, where each is copied in and out by far moves.
inline constexpr bool big_blocks_near = false;
// Whether the include entries are kept in big blocks (see big_allocate)
// rather than the program's own memory: here, where the one segment would
// hold a few hundred of them.
inline constexpr bool entries_in_big_blocks = true;
// Whether a name may lead to a file through a link: not here, so that two
// names lead to one file only where they are one name.
inline constexpr bool files_have_links = false;
// Whether a refused control-file line is logged: the rest of the file is
// read for the names the log is held against. Not here, for room: the run
// stops at the line, and its log is not written.
inline constexpr bool logs_refused_lines = false;
// Whether a run removes the files that earlier runs, killed, left beside
// its outputs: here no other run can be living, so every PVxxxxxx.TMP or
// .OLD file there is one (DOS knows no owner to ask).
inline constexpr bool sweeps_leftovers = true;
// No signal asks the run to stop here: Ctrl-C and Ctrl-Break end it as DOS does.
inline constexpr int stop_signal() { return 0; }
inline void watch_stop_signals() {}
// Whether the log keeps the names it must not be, as it was found apart
// from them, and looks them up again only when one changes: not here, where
// that code would cost the one segment room, and DOS tells a name's file
// from its own memory at little cost for each line.
inline constexpr bool log_keeps_names = false;
// Whether the log shows the C1 controls as "?" too: bytes 0x80 to 0x9F are code page 437
// letters here, and the room is small.
inline constexpr bool log_hides_c1_controls = false;
// Diffs applied in one run at most, each with its file open: as many as
// the file pool leaves room for beside the source, the two new lists and
// the log.
inline constexpr size_t diff_chain_max = 2;
// Bytes of a list's lines that a CRC gathers before it counts them: none
// here, where the CRC goes a byte at a time whatever the stretch.
inline constexpr size_t crc_gather_bytes = 0;
// Whether packed family members are looked into: here nothing is unpacked, and the
// code that would tell what an archive holds is left out.
inline constexpr bool unpacks_members = false;
}  // namespace platform

namespace platform {
// Characters that begin an option on the command line: DOS programs take
// both "-" and "/".
inline constexpr char option_chars[] = "-/";
// The DOS program keeps to having no options: -h and the rest are ignored
// like any other.
inline constexpr bool takes_help_and_version = false;
}  // namespace platform
