// Pieces of the POSIX layer that its files share.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <csignal>

#include <atomic>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include "crc16.h"
#include "packed.h"
#include "platform.h"

namespace platform {

// A file's buffer on a page of its own: the system copies into and out of
// page-aligned memory markedly faster. One buffer given back is kept for
// the next file: a run reads its control file and then the list, and the
// pages a long control file filled cost the list no page faults.
struct KeptPageBuffer {
    char* bytes = nullptr;
    size_t size = 0;
};
inline KeptPageBuffer kept_page_buffer;

struct PageAlignedDelete {
    size_t size = 0;
    void operator()(char* bytes) const {
        if (kept_page_buffer.bytes == nullptr) {
            kept_page_buffer = KeptPageBuffer{bytes, size};
            return;
        }
        ::operator delete[](bytes, std::align_val_t{4096});
    }
};
using PageBuffer = std::unique_ptr<char[], PageAlignedDelete>;

inline PageBuffer page_buffer(size_t size) {
    if (kept_page_buffer.bytes != nullptr && kept_page_buffer.size == size) {
        char* const kept = kept_page_buffer.bytes;
        kept_page_buffer = KeptPageBuffer{};
        return PageBuffer(kept, PageAlignedDelete{size});
    }
    return PageBuffer(static_cast<char*>(::operator new[](size, std::align_val_t{4096})), PageAlignedDelete{size});
}

// The block a file's reader stands in: the file's own page buffer, or a
// window of the file mapped read-only (see mapped_reads.cpp); writes only
// ever go to the own buffer.
class FileBlock {
public:
    explicit FileBlock(size_t size) : own_(page_buffer(size)), at_(own_.get()) {}
    char& operator[](size_t i) const { return at_[i]; }
    char* get() const { return at_; }
    void show(const char* window) { at_ = const_cast<char*>(window); }
    void show_own() { at_ = own_.get(); }

private:
    PageBuffer own_;
    char* at_;
};

// The window a mapped file shows now, where the bus error handler looks it
// up (one for each file mapped at once; see mapped_reads.cpp).
struct WindowSlot {
    std::atomic<char*> base{nullptr};  // null: none mapped
    std::atomic<size_t> size{0};
    std::atomic<bool> cut{false};  // set by the handler: the file shrank under the window
    bool taken = false;
};

// How far a file is mapped and may be.
struct MappedWindow {
    WindowSlot* slot = nullptr;  // null: the file is read with read()
    uint64_t next = 0;           // where the next window starts
    uint64_t end = 0;            // the file's size when opened: mapped up to here, read on from here
    size_t window = 0;           // how much is mapped at a time
};

// Text-mode files over descriptors, with a buffer in each direction so that
// lines cost no system call of their own.
struct File {
    int fd = -1;
    bool writing = false;
    bool error = false;
    bool ended = false;  // end of the data or a Ctrl-Z: nothing more is read
    bool bare_line_feeds = false;  // a line feed goes to disk alone (a log of this system)
    dev_t device = 0;  // which file a log is, for telling that its name still leads to it
    ino_t inode = 0;
    time_t looked = 0;  // when that was last looked at
    size_t pos = 0;
    size_t end = 0;
    FileBlock buffer{buffer_size};
    MappedWindow mapped;
    File* next_open = nullptr;  // the files open now, for closing them at exit
    File* prev_open = nullptr;
    hosted::SourceCount count;  // the source's CRCs, where asked for
    std::unique_ptr<hosted::Unpacker> packed;  // a packed list: its bytes come from here
    // Large blocks, so that the scan's fast path sees many lines at a time;
    // the system also copies a list out of its cache faster in larger reads.
    static constexpr size_t buffer_size = 512 * 1024;
};

struct Output {
    File file;  // the new file's descriptor and buffer (not among the open text files)
    std::string temp;
    std::string target;
    size_t room = 0;
    int slot = -1;
    int lock = -1;    // holds the run's lock on the new file while it lives
    int folder = -1;  // the target's folder, opened as the file is sealed
    dev_t device = 0;  // which file the new one is, for taking it back
    ino_t inode = 0;
    std::string kept;  // the old target's file under a name of the run's, while placed
    int kept_lock = -1;
    bool old_stood = false;  // a file stood under the target's name as it was placed
    Output* next_open = nullptr;
};

}  // namespace platform

namespace platform::posix {

// Whether the scan's fast path is on (see hooks.h); off, the caller also
// counts the source's CRCs itself.
bool fast_lines_on();

// Writes out what the standard streams hold in their buffers.
void flush_streams();

// Whether the locale's character set is UTF-8 (decided once, at first use).
bool utf8_locale();

// Appends text as it goes out in the locale's character set: the program's
// own code page 437 characters as their glyphs or ASCII stand-ins, outside
// text as it stands.
void append_translated(std::string& out, TextView text, Origin origin);

// Appends one byte as the terminal console shows it: printable ASCII as it
// is, every other byte as its code page 437 glyph, or "?" (an outside byte)
// or an ASCII stand-in (an own one) where the locale has no Unicode.
void append_shown(std::string& out, unsigned char byte, Origin origin, bool utf8);

// Writes out what a file's buffer holds; false (and the file's error set)
// when not all of it reached the file.
bool flush_out(File& file);

// Reads the next block of a file being read into its buffer from the start;
// false at the end of the data or on failure (then the file's error is set).
bool refill(File& file);

// Large files are read through mapped windows (mapped_reads.cpp).
// offer_mapping, as a file opens for reading, makes it read so where it can.
// next_window shows the next window in the file's buffer (`got` bytes), or
// gives read_on once the file is to be read as any other from its position.
// file_cut tells whether the file shrank under the window now shown: then
// the bytes read from it are not the file's, so note_cut sets the file's
// error (the failure noted) and reading must fail. It is asked after every
// line, so only a cut goes out of line.
// unmap_block lets go of the window (false, with the failure noted, where
// it was cut); release_mapping, after it, frees the file's place (false,
// the failure noted, where the file is now shorter than what was mapped).
enum class Window : unsigned char { shown, read_on, failed };
void offer_mapping(File& file, const struct stat& info);
Window next_window(File& file, size_t& got);
bool note_cut(File& file);
inline bool file_cut(File& file) { return file.mapped.slot != nullptr && file.mapped.slot->cut.load() && note_cut(file); }
// Whether a mapped file is now shorter than what was mapped of it; then
// the file's error is set, with the failure noted. A write straight from
// its window fails (EFAULT) where the file was cut under the bytes: that
// is the file's failure, not the output's.
bool mapped_file_shrank(File& file);
bool unmap_block(File& file);
bool release_mapping(File& file);

// Closes every file still open, writing out what is buffered.
void close_open_files();

// Removes the new files of every output still open; the targets stay as
// they were.
void discard_open_outputs();

// Keeps errno (or `error`) as the reason of the failure at hand, for
// failure_reason(). Called at the failing call, before anything else can
// change errno.
void note_failure();
void note_failure(int error);
// Keeps a reason of the program's own (damage found in a packed file).
void note_failure(const char* reason);
// True, the failure noted, where a read that gave nothing at `at` of the
// file `fd` stopped short of its end.
bool ended_early(int fd, uint64_t at);

// Handlers for the signals that end a run (INT, TERM, HUP, QUIT): they put
// the terminal back, remove the new files of open outputs and end the
// process as the signal would. Installed once; a signal the process was
// told to ignore stays ignored.
void catch_fatal_signals();
// Set while a write to a standard stream may wait for its reader: a stop
// signal then ends the process at once rather than wait for the run.
extern volatile sig_atomic_t stream_blocked;

// The handlers' steps, each safe inside a signal handler.
void restore_terminal_now();
// What the standard streams' buffers hold and have not sent yet, written
// out from a signal handler (async-signal-safe; nothing is freed or reset),
// as far as a reader takes it without stalling the end of the run.
void send_streams_now();
void remove_output_files_now();

}  // namespace platform::posix
