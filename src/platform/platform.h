// The services the program takes from the platform it runs on: the positioned
// console, the standard streams, text files, the directory search, the path
// split, memory for list nodes and the end of the process.
//
// The core modules include this header and nothing else from outside the
// language itself; every platform folder implements all of it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform_types.h"  // the platform's own widths and bounds

namespace platform {

// Integers of the platform's width (16 bits on DOS): the display row `y`,
// `fullregion` and the running CRC.
using word = platform_word;
using uword = platform_uword;

// A run of bytes that is not necessarily zero-terminated and may hold 0x00.
struct TextView {
    const char* data = nullptr;
    size_t size = 0;

    constexpr TextView() = default;
    constexpr TextView(const char* bytes, size_t length) : data(bytes), size(length) {}
    template <size_t N>
    constexpr TextView(const char (&literal)[N]) : data(literal), size(N - 1) {}

    constexpr char operator[](size_t i) const { return data[i]; }
    constexpr bool empty() const { return size == 0; }
};

// Who produced a piece of text. The program's own texts carry code page 437
// characters that a platform may have to translate; outside text (names and
// values from the control file and the nodelist) is shown as it stands, but a
// platform keeps it from acting as control bytes on a terminal.
enum class Origin : unsigned char { own, outside };

// ---- Console: one window, one cursor shared with the standard streams ----
void clrscr();
void gotoxy(word column, word row);  // outside the window: the cursor stays
word wherey();
// Rows of the window (its bottom row's number); 0 where no console is shown.
word window_rows();
void clreol();
void console_write(TextView text, Origin origin);  // CR, LF, wrap, scroll

// ---- Standard streams (text streams: a line feed ends a line) ----
enum class Stream : unsigned char { out, err };
void stream_write(Stream stream, TextView text, Origin origin);
// Room for `size` bytes at the end of the stream's buffer, for text that
// goes out exactly as it stands: the program's own in printable ASCII,
// outside text in any bytes, and a line feed only at its end. Null where
// the stream would not send such text as it stands (a terminal or the
// console shows it, or the platform changes line ends): then it takes
// stream_write. What is put there counts once stream_taken(stream, size)
// follows, before any other output, and goes out as stream_write's text.
char* stream_room(Stream stream, size_t size);
void stream_taken(Stream stream, size_t size);

// Text of the mode line: the platform and word size, "DOS" or "Linux 64 bit".
TextView mode_name();

// ---- Text files ----
struct File;  // an open buffered text stream; the platform's own

enum class Access : unsigned char {
    read_text,    // an existing file
    write_text,   // created, or emptied where it exists
    // A log: created where absent, writes go to its end and nothing is
    // emptied; a line feed goes to disk as the system's own logs end their
    // lines (LF on POSIX, CR LF on DOS and Windows). Where the system has
    // links and owners, the name is opened without following a link and
    // without blocking, and only a regular file with one link, owned by the
    // user who runs the program or by root, is taken; a device is never
    // taken (failure_reason() tells why).
    append_log,
};

// Null when the file cannot be opened (a directory counts as a failure).
File* open_file(TextView name, Access access);

enum class ReadResult : unsigned char { line, end, error };

// Reads at most `max_chars` characters, up to and with a line feed, into
// `buffer` (which has room for max_chars + 1 bytes; a zero follows the text).
// Carriage returns are dropped and a Ctrl-Z ends the data for good. `end` and
// `error` yield no text; after an error every later read is an error too.
ReadResult read_line(File* file, char* buffer, size_t max_chars, size_t& length);
// The next line where it lies whole in the file's buffer as one read_line
// of `max_chars` would give it: its text without the line end, where it
// lies (good until the file is read again). False, with nothing taken,
// where read_line must read it: the line runs past the buffer or past
// `max_chars`, or holds a carriage return other than that of its CR LF
// end, or a Ctrl-Z; and always where the platform does not hand out its
// buffer.
bool line_in_place(File* file, size_t max_chars, TextView& line);

// Appends the text; a line feed goes to disk as CR LF. False on failure.
bool write_file(File* file, TextView text);

// Writes out now what is buffered, in one write where the system takes it
// whole (a log's line then never mixes with another writer's); false when
// it did not all reach the file (failure_reason() tells why).
bool flush_file(File* file);

// Writes out what is buffered and closes; false when anything failed to reach
// the file, or when a packed list fails its check (see open_packed). The
// file is closed either way.
bool close_file(File* file);

// Closes a file that was read only for its first lines: nothing more of it
// is read, so a packed list is not unpacked to its end nor checked (that
// happens where it is read whole). False where a read of it failed.
bool close_early(File* file);

// Whether `name` still leads to the open file `file`, a link under the name
// not followed: false once the name was removed, or moved away and given
// to another file (a log rotated while the run writes it). The name is
// looked up at most once in a second of the clock, true in between; and
// always true where no other program can move a file while this one runs.
bool still_named(File* file, TextView name);

// The first bytes of the file `name` as they are on disk, with no text-mode
// rule applied (a Ctrl-Z or a carriage return is a byte like any other): up
// to `count` of them into `bytes`, their number in `got` (fewer for a short
// file). False when the file cannot be opened or read (failure_reason() tells
// why); a device or FIFO in the file's place gives true and no bytes.
bool read_head(TextView name, char* bytes, size_t count, size_t& got);

// ---- Packed family members ----
// A member of a family may be an archive or a compressed file. Where the
// platform unpacks its kind, the list inside is read straight from it,
// unpacked in memory as it is read: nothing goes to disk, and the memory it
// takes does not grow with the sizes the file declares. The hosted builds
// unpack a ZIP archive's stored or deflated member and a gzip file; the
// DOS build unpacks nothing.
enum class Packed : unsigned char {
    readable,    // `list` names the list inside, which open_packed reads
    unreadable,  // not a kind (or a method) this platform unpacks, or no member fits
    damaged,     // not whole, or not what its first bytes say (failure_reason() tells why)
    failed,      // it cannot be opened or read at all (failure_reason() tells why)
};

struct PackedList {
    char name[ff_name_size];  // bare name of the list inside, zero-terminated
};

// Looks into the packed file `name` for the list of the family whose bare
// base name is `family`. In an archive that is the file whose name without
// its folder is `family` with any extension, letters compared ignoring case
// (of several, the one with the latest stamp; of equal stamps, the first);
// where none is, the archive's only file; a name holding a control byte or
// a byte no file name may hold never fits. A gzip file holds one file: the
// name it stored, else its own name without ".gz". A packed file that
// cannot be opened or read gives failed. `which` 1, 2 ... asks
// for the archive's other files of the family, in the same order (the next
// latest first); past the last one, unreadable.
Packed look_into(TextView name, TextView family, PackedList& list, unsigned which = 0);

// Opens the list that look_into names, for reading as open_file does: read_line
// and pass_clean_lines give its unpacked bytes, under the same text rules.
// Its CRC-32 and size are checked as it is read: a mismatch, or data that
// is damaged or ends early, is a read error (failure_reason() tells which).
// Closing it reads what is left unread (after a Ctrl-Z) to check that too,
// and gives false when the check fails. Null when it cannot be opened, or
// when look_into would not give readable. `which` as for look_into.
File* open_packed(TextView name, TextView family, unsigned which = 0);

// Whether `name` is a regular file itself: a link (never followed), a
// folder, a device or anything else is not.
bool is_plain_file(TextView name);

// Removes `name` where it is a regular file itself; a link or anything else
// there stays as it is. False where nothing was removed (failure_reason()
// tells why, where the platform can).
bool remove_plain_file(TextView name);

// True when both names lead to one existing file.
bool same_file(TextView first, TextView second);

// True where nothing stands under `name` (a link that leads nowhere counts
// as nothing); false where something does, or where that cannot be told.
bool nothing_at(TextView name);

// Whether `name` is a symbolic link that another user may have planted:
// in a folder that others may write (sticky or not), a link owned by
// neither the runner nor the folder's owner. Such a link is never
// followed to read what it leads to, whatever the system's own rule for
// links in shared folders; an open of it fails with the reason "a link
// owned by another user". Only where files_have_links.
bool planted_link(TextView name);

// New files made from here on (the lists, the diff) are no more readable
// nor writable than `source`: one that replaces no file gets at most its
// permission bits, beside what the process's own mask leaves.
void cap_new_modes(File* source);

// Why the last failed file or directory call failed, in the system's words
// ("No space left on device"); empty where the platform cannot tell. A
// message may add it after its own text, as ": reason".
TextView failure_reason();

// The check that a target can be made there: creates an empty file under
// `name` only where no entry of that name exists, and removes it again at
// once, so that nothing rests under the name while the run goes on. An
// existing entry (a file, a link, anything but a directory) is left exactly
// as it is, never followed, and counts as success.
enum class CheckFile : unsigned char {
    made,        // an empty file could be made there, and is gone again
    left,        // made, but it could not be removed (failure_reason() tells why)
    stood,       // an entry stood there already and is left as it is
    stood_empty, // as stood, and that entry is an empty regular file
    failed,      // nothing can be created there (failure_reason() tells why)
};
CheckFile create_check_file(TextView name);

// ---- The new list ----
// The short list is written into a new, uniquely named file beside the
// target, which takes the target's place only when it is whole and durable.
// Until then the target's directory entry stays as it was (the old file, or
// nothing), whatever fails and whatever signal ends the process.
struct Output;

enum class OutputStatus : unsigned char {
    ready,
    not_a_file,  // a directory, device, FIFO or socket stands under the target name
    failed,      // the target may not be replaced (failure_reason() tells why)
    folder_refused,  // the target's folder refused the new file (failure_reason() tells why)
    read_only,       // the target is a list made read-only, which is never replaced
    name_too_long,   // the target's name, or that of the new file beside it, is past the system's bounds
};

// Creates the new file beside `target` with `header_room` bytes kept free at
// its start for the header line (as it goes to disk, line end included).
// Null unless `status` is ready.
Output* create_output(TextView target, size_t header_room, OutputStatus& status);

// Appends body text as a text file does: a line feed goes to disk as CR LF.
bool write_output(Output* output, TextView text);

// The commit of a run's new files goes in three steps, so that several
// files take their names together or not at all:
//   seal_output   puts `header` (text; at most header_room bytes on disk) in
//                 front of the body, gives the file the mode of the file it
//                 replaces and makes it durable, still under its own name;
//                 nothing is renamed. False on failure (failure_reason()
//                 tells why); the output then stays, to be discarded.
//   place_output  puts a sealed file in the target's place (a link there is
//                 replaced, not followed). The file that stood there is kept
//                 under a name of the run's own until the output is settled
//                 or put back. False, with the target as it was, on failure.
//   put_back      undoes place_output: the kept file (or nothing) stands
//                 under the target's name again. False where that failed
//                 (failure_reason() tells why). `output` is done.
//   settle_output makes the placed file's folder durable and lets the kept
//                 file go. False where the folder could not be made durable:
//                 the new file stands but its entry may not survive a crash
//                 (failure_reason() tells why). `output` is done.
bool seal_output(Output* output, TextView header);
// Whether a sealed file holds byte for byte what stands under its target's
// name, read without following a link or waiting on a FIFO: `differs` also
// where nothing, a link or anything but a file stands there; `unreadable`
// where either could not be examined or read (failure_reason() tells why).
enum class Sameness : unsigned char { same, differs, unreadable };
Sameness same_as_target(Output* output);
bool place_output(Output* output);
bool put_back(Output* output);
bool settle_output(Output* output);

// Removes the new file; the target is untouched. `output` is done.
void discard_output(Output* output);

// Removes what runs that ended early (killed, or the power gone) left
// beside `target`: new files and kept old targets under the names this
// program gives them there, each only where it is a regular file of the
// runner's that no living run holds locked. `removed` is told each name.
// False where the folder cannot be read (failure_reason() tells why); a
// folder that is not there, or may not be listed, holds nothing to sweep.
// Only where sweeps_leftovers says so.
bool sweep_leftovers(TextView target, void (*removed)(TextView name));

// ---- CRC-16 ----
// The running CRC-16/XMODEM after `bytes` (polynomial 0x1021, most
// significant bit first), from the running value `crc`, by the fastest means
// the platform has: the same low 16 bits as feeding the bytes one by one
// through the byte table; the bits above come out 0.
uword crc16_update(uword crc, TextView bytes);

// The two CRCs of a source list that its header's number may be: over its
// lines as they stand and over its lines as the program normalises them
// (trailing blanks dropped, bytes from 0x80 up as "?"). Both take every line
// with CR LF at its end, an LF-only line's missing CR included.
struct CrcPair {
    uword as_read = 0;
    uword normalised = 0;
};

// Counts into `crc` everything that `source` yields from its read position
// on, through read_line and pass_clean_lines alike: the lines as read_line
// gives them, each line feed as CR LF (as_read), and each piece as the
// program normalises it (normalised). The count is complete when the file
// is closed; `crc` must last until then. False where the platform leaves the
// counting to the caller, which then counts each piece it reads.
bool count_source_crc(File* source, CrcPair* crc);

// ---- Fast path of the scan ----
// The words that make a line one the caller wants to see: a line that
// begins with one of them, letters in either case, is never passed on.
// At most 8 words of at most 8 letters each (with more, nothing is taken).
struct StopWords {
    const TextView* words = nullptr;
    size_t count = 0;
};

// Moves whole lines on from the read position of `source` (which must be
// where a line, or the next piece of a long line, begins) without handing
// them to the caller, as long as each line
//   - ends in a line feed, alone or after one carriage return, within the
//     data and within 252 characters, so that one read_line of 253
//     characters would give it whole;
//   - holds no Ctrl-Z, NUL or other carriage return;
//   - does not begin with one of the `stops` words.
// With an `output` the lines are appended to it exactly as write_output
// would append them as read (a bare line feed goes to disk as CR LF), and
// `crc` takes them in (CRC-16/XMODEM: the low 16 bits are the running
// value, the bits above come out 0): as they go to disk, except that with
// `over` normalised_lines a line holding bytes from 0x80 up or a blank
// right before its end counts as the program normalises it (the classic
// header's number; written_bytes gives the number that tools reading the
// published format check). With a null output the lines are passed over
// and `crc` is left alone, and NULs may be taken too.
// It stops before the first line it does not take, which the next
// read_line gives as it would have without this call; it may also take
// nothing at all (so does a platform without a fast path). A failed read is
// not reported here: the file's error stays set and the next read_line
// reports it. False when a write to the output failed (failure_reason()
// tells why); that error then sticks, so seal_output fails too.
enum class CrcOver : unsigned char { normalised_lines, written_bytes };
bool pass_clean_lines(File* source, Output* output, uword& crc, StopWords stops,
                      CrcOver over = CrcOver::normalised_lines);

// ---- Directory search ----
struct ffblk {
    char ff_name[ff_name_size];  // bare name of the match, zero-terminated
    uint16_t ff_fdate;           // last write: bits 15-9 year-1980, 8-5 month, 4-0 day
    uint16_t ff_ftime;           // bits 15-11 hour, 10-5 minute, 4-0 seconds halved
    uint32_t ff_fsize;
    void* ff_state;              // the platform's own search state
};

// 0 and the record filled for each match; non-zero when none is left, and
// search_failed when the directory could not be read (then the search is
// over too). Attribute 0 asks for plain files only.
inline constexpr int search_failed = -1;
// Non-zero too: the pattern is longer than the system can search for.
inline constexpr int search_name_too_long = -2;
// Non-zero too: the entry `ff_name` could not be looked at (failure_reason()
// tells why); the search is over, as a match of it may have been missed.
inline constexpr int search_entry_unreadable = -3;
int findfirst(TextView pattern, ffblk* record, int attribute);
int findnext(ffblk* record);
void findclose(ffblk* record);  // ends a search early; harmless when over

// ---- Path split ----
// Views into `path`: drive, directory (with its closing separator), name and
// extension (with its dot), each within the platform's bounds.
struct PathParts {
    TextView drive, dir, name, ext;
};
PathParts fnsplit(TextView path);
// The folder part of a path, its drive and directory, as written.
inline TextView folder_part(TextView path) {
    const PathParts parts = fnsplit(path);
    return TextView(path.data, parts.drive.size + parts.dir.size);
}

// ---- Clock ----
struct LocalTime {
    uint16_t year;                                 // 1980 and later
    uint8_t month, day, hour, minute, second;      // month and day from 1
};
LocalTime local_time();

// ---- Process ----
void* allocate(size_t size);  // for list nodes, never freed; null when out

// Room for tables that may outgrow the program's own heap (DOS memory above the program there,
// the heap elsewhere). Offsets and sizes are in bytes.
struct BigBlock;
BigBlock* big_allocate(uint32_t bytes);          // nullptr when there is no room
void big_free(BigBlock* block);
void big_read(const BigBlock* block, uint32_t offset, void* to, uint16_t bytes);
void big_write(BigBlock* block, uint32_t offset, const void* from, uint16_t bytes);
// Where the first `byte` of the block's [offset, offset + bytes) stands, counted from `offset`;
// `bytes` where none does.
uint16_t big_find(const BigBlock* block, uint32_t offset, uint16_t bytes, uint8_t byte);
// The block's bytes as the program's own memory, where big_blocks_near says they are; null
// elsewhere. The fast path past the copies.
void* big_address(BigBlock* block);
[[noreturn]] void exit_process(int status);

}  // namespace platform
