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

// The end of every run that got as far as the control file, whatever its
// status: the check file it made goes, and the log gets its last line.
void end_run(int status);

// The end of a failed run: exit status 1 while the old list stands, 2 once
// the new short list is in place and only what follows it failed.
[[noreturn]] void fail_run();
void short_list_in_place();

// Ends the run on an error: the message goes to the standard error stream
// (and the log) and the process exits with status 1.
template <class... Args>
[[noreturn]] void fatal(const char* format, const Args&... args) {
    err_printf(format, args...);
    fail_run();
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

// Puts a new file (the short list, the full list, a diff) in the place of
// `name` with `header` in front: false after "Error writing" when that
// failed; a warning when it stands but may not survive a crash.
bool finish_new_file(platform::Output* output, TextView header, TextView name);
