// The run's log: when the control file names one (LOGFILE), each run appends
// timestamped lines to it in the style of the network's other tools, one per
// event: a first character for the kind of line, then the date, the time and
// the text, for example
//   + 25 Apr 26 06:15:02 PELV Begin, pelvan 1.0b
// A log that cannot be written costs a warning, never the short list.
#pragma once

#include "format.h"

enum class LogKind : char {
    begin_end = '+',  // the start and the end of a run
    step = ':',       // the control file, the source, the target, the CRC
    added = '*',      // a region or net taken into the short list
    warning = '?',
    error = '!',
};

// The log named by the control file; the last LOGFILE line counts.
void log_file_named(TextView name);

// One line of the given kind (a line end at the end of `text` is dropped).
// Until the control file has been read the lines wait in memory, so that
// they reach the log that it names, or nowhere.
void log_text(LogKind kind, TextView text);

// The first lines of a run: its start and the control file it reads.
void log_begin(TextView control_file);

// The control file has been read: from here on lines go to the log it
// named, or nowhere. The names it gave are held apart (see names_apart):
// false after a collision. A log that collides, or that cannot be held
// against the names (`names_known` false: a line that names a file was
// refused), is not written.
bool log_control_file_read(bool names_known);

// Whether `path` leads to the log that the control file named. Without
// links, no member of a family is the log: its name is apart from them.
bool leads_to_log(TextView path);
inline bool is_log_file(TextView path) { return platform::files_have_links && leads_to_log(path); }

// The zone the scan has reached, which the "added" lines name.
void log_zone(TextView zone);
void log_added(TextView what, TextView value, TextView more);

// The last line: the end of the run with its exit status.
void log_end(int status);

// Text of the standard error stream as it is written: each message line also
// goes into the log, as a warning when it begins with "Warning", else as an
// error.
void log_message_piece(TextView piece, platform::Origin origin);

// A line of the run's log; a text too long for a log line is cut.
void log_format(LogKind kind, const char* format, const FormatArg* args, size_t count);

template <class... Args>
void log_printf(LogKind kind, const char* format, const Args&... args) {
    const FormatArg list[] = {FormatArg(args)..., FormatArg()};
    log_format(kind, format, list, sizeof...(Args));
}
