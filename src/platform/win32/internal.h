// Pieces of the Windows layer that its files share.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "crc16.h"
#include "packed.h"
#include "platform.h"

namespace platform {

// An open text file: a buffer in each direction, so that lines cost no
// system call of their own.
struct File {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool writing = false;
    bool error = false;  // sticky
    bool ended = false;  // end of the data or a Ctrl-Z: nothing more is read
    bool bare_line_feeds = false;  // a line feed goes to disk alone (a log of this system)
    BY_HANDLE_FILE_INFORMATION identity{};  // a log's, for telling that its name still leads to it
    DWORD looked = 0;                       // the second of the system's uptime that was last looked at
    size_t pos = 0;
    size_t end = 0;
    std::unique_ptr<char[]> buffer{new char[buffer_size]};
    File* next_open = nullptr;  // the files open now, for closing them at exit
    File* prev_open = nullptr;
    hosted::SourceCount count;  // the source's CRCs, where asked for
    std::unique_ptr<hosted::Unpacker> packed;  // a packed list: its bytes come from here
    static constexpr size_t buffer_size = 64 * 1024;
};

}  // namespace platform

namespace platform::win32 {

// Writes all the bytes; false (the reason noted) when any failed.
bool write_all(HANDLE handle, const char* bytes, size_t count);

// Writes out the file's buffer; false once anything failed to reach it.
bool flush_out(File& file);

// Reads the next block of a file being read into its buffer from the start;
// false at the end of the data or on failure (then the file's error is set).
bool refill(File& file);

// The file a new list is written through.
File& output_file(Output& output);

// A file over `handle`, closed with the others at exit; null (and the
// handle closed) when out of memory.
File* adopt_handle(HANDLE handle, bool writing);

// Removes the unfinished new list and the check file on a console control
// event (Ctrl-C, the window closed); set up once, at the first need.
void catch_console_events();

// Removes every new list that was not finished (at exit).
void discard_pending_outputs();

// Whether the console screen buffer could be opened and read at start.
bool console_present();

// Whether the standard handle is a console screen buffer, which gets
// Unicode text at the console's cursor rather than bytes.
bool is_console_handle(HANDLE handle);

// Writes stream text to a console handle with WriteConsoleW at the shared
// cursor: own text in code page 437 with CR and LF obeyed, a line feed as
// CR LF; outside text one glyph a byte, so that no byte acts as a control.
void write_console_stream(HANDLE handle, TextView text, Origin origin);

// Writes out what the standard streams hold.
void flush_streams();
// The same from a console control event's thread, as far as it can be done
// within a moment.
void flush_streams_on_event();

// What a console control event does before the process ends: the
// unfinished new list and the check file go, then the streams' text out.
BOOL WINAPI on_console_event(DWORD event);

// Closes every file still open, writing out what is buffered, and removes
// every new list that was not finished.
void close_open_files();

// Remembers why a file or directory call failed, for failure_reason().
void note_failure(DWORD error);
// Keeps a reason of the program's own (damage found in a packed file).
void note_failure(const char* reason);
inline void note_last_error() { note_failure(::GetLastError()); }

// A name from the core (bytes in the ANSI code page) as the system takes
// it; false for a name that holds a zero byte or is empty.
bool ansi_name(TextView name, std::string& out);
bool wide_name(TextView name, std::wstring& out);

}  // namespace platform::win32
