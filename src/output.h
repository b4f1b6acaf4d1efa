// Formatted writes to the console and the standard streams, and the ways a
// message ends or does not end the run. Every message on the standard error
// stream also reaches the log.
#pragma once

#include "format.h"
#include "pvlog.h"

void console_sink(void* context, TextView piece, platform::Origin origin);
void stream_sink(void* context, TextView piece, platform::Origin origin);

template <class... Args>
void cprintf(const char* format, const Args&... args) {
    const FormatArg list[] = {FormatArg(args)..., FormatArg()};
    format_to(console_sink, nullptr, format, list, sizeof...(Args));
}

template <class... Args>
void print_to(platform::Stream stream, const char* format, const Args&... args) {
    const FormatArg list[] = {FormatArg(args)..., FormatArg()};
    format_to(stream_sink, &stream, format, list, sizeof...(Args));
}

template <class... Args>
void out_printf(const char* format, const Args&... args) {
    print_to(platform::Stream::out, format, args...);
}

// One piece of text on the standard error stream, and in the log.
void err_write(TextView piece, platform::Origin origin);

template <class... Args>
void err_printf(const char* format, const Args&... args) {
    print_to(platform::Stream::err, format, args...);
}

// A warning: the run goes on and its exit status stays as it is. Every
// warning passes through here, so that all of them reach the same places
// (the standard error stream, and the log, which takes every message).
template <class... Args>
void warn(const char* format, const Args&... args) {
    err_printf(format, args...);
}

// Warnings of one format given in a row for many values (one for each
// entry of a long include list that the source lacks). Where lists may be
// that long (the platforms that index them) the line up to its last value
// is formatted again only when the values before that change, and each
// warning is copied straight into the stream's buffer where the stream
// takes it as it stands (stream_room), or else goes out in one write (a
// line all of printable ASCII, which is the same text from either origin)
// or two (the line as outside text, then its end), not one a piece of its
// format. So the format's own words must be plain printable ASCII, which
// every stream, console and the log take alike from either origin, and it
// must end in "%s\n". The values given must stand as they are while the
// object lives.
class BulkWarnings {
public:
    explicit BulkWarnings(const char* format) : format_(format) {}

    template <class... Args>
    void warn(const Args&... args) {
        const FormatArg list[] = {FormatArg(args)...};
        give(list, sizeof...(Args));
    }

    // Another warning whose values but the last are those of the warning
    // given just before (where lists may be long; elsewhere `warn`).
    void warn_again(TextView last);

private:
    static constexpr size_t leading_max = 3;

    void give(const FormatArg* args, size_t count);
    bool same_leading(const FormatArg* args, size_t count) const;
    bool put_in_room(TextView value);

    const char* format_;
    FormatArg leading_[leading_max];  // the values before the last, as `head_` holds them
    size_t leading_count_ = 0;
    bool head_made_ = false;
    bool head_printable_ = false;
    FixedText<200> head_;
};

// The end of every run that got as far as the control file, whatever its
// status: the log gets its last line.
void end_run(int status);

// The end of a failed run: exit status 1 while the old list stands, 2 once
// the new short list is in place and only what follows it failed.
[[noreturn]] void fail_run();
void short_list_in_place();
// The ending's state as a run begins: for a process that makes more than
// one run (the tests that drive the modules in one process).
void reset_run_ending();
int failed_run_status();

// Ends the run on an error: the message goes to the standard error stream
// (and the log) and the process exits with status 1.
template <class... Args>
[[noreturn]] void fatal(const char* format, const Args&... args) {
    err_printf(format, args...);
    fail_run();
}

// Ends the run where a stop signal (SIGTERM, SIGINT, SIGHUP) asked it to:
// "Error, stopped by signal %u", the log closed, the unfinished new files
// removed; exit status 1, or 2 once the new lists stand.
[[noreturn]] void stop_on_signal();
inline void stop_if_asked() {
    if (platform::stop_signal() != 0) stop_on_signal();
}

// The message of a failed file or directory operation: the text (given
// without its line end), then the system's reason where the platform knows
// it, as ": reason".
template <class... Args>
void report_io(const char* format, const Args&... args) {
    err_printf(format, args...);
    const TextView reason = platform::failure_reason();
    if (!reason.empty()) err_printf(": %s", reason);
    err_printf("\n");
}

template <class... Args>
[[noreturn]] void fatal_io(const char* format, const Args&... args) {
    report_io(format, args...);
    fail_run();
}

// The one commit of the run's new files (the full list, the short list, a
// diff). A file written to go in place together with a later one waits with
// hold_new_file; commit_new_files then makes each durable under its own
// name first (`header` goes in front of its own file), and only then do
// they take their names, the held ones first. Where one cannot, those
// before it are put back, so that every name stands as it was and the run
// ends with exit 1: false after "Error writing %s", with every file done.
// Once all stand, a failed run ends with exit 2; a folder that cannot be
// made durable costs a warning.
// Where every file is byte for byte the one under its name, none is
// replaced: each is dropped, the log says "Unchanged %s", and the commit
// counts as done.
void hold_new_file(platform::Output* output, TextView name);
bool commit_new_files(platform::Output* output, TextView header, TextView name);
// Whether the last commit found every file the same as the one in place.
bool commit_changed_nothing();
// Whether any commit of the run put a new file in place.
bool run_replaced_files();
