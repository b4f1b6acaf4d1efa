// Formatted writes to the console, the standard streams and text buffers.
// Formats know "%s", "%Ns" (right-aligned in N columns; a longer value takes
// more room) and "%u". The format's own text is the program's, the values
// are outside text, and the platform is told which is which.
#pragma once

#include "pvlog.h"
#include "text.h"

struct FormatArg {
    bool is_number = false;
    TextView text;
    unsigned long number = 0;

    constexpr FormatArg() = default;
    constexpr FormatArg(TextView value) : text(value) {}
    template <size_t N>
    constexpr FormatArg(const FixedText<N>& value) : text(value.view()) {}
    constexpr FormatArg(unsigned long value) : is_number(true), number(value) {}
    constexpr FormatArg(unsigned value) : is_number(true), number(value) {}
};

using FormatSink = void (*)(void* context, TextView piece, platform::Origin origin);

void format_to(FormatSink sink, void* context, const char* format, const FormatArg* args, size_t count);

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

template <class... Args>
void err_printf(const char* format, const Args&... args) {
    print_to(platform::Stream::err, format, args...);
}

// Formats into a text buffer; false (and the buffer as far as it got) when
// the result does not fit.
template <size_t N>
bool format_into(FixedText<N>& out, const char* format, const FormatArg* args, size_t count) {
    struct Target {
        FixedText<N>* text;
        bool fits;
    } target{&out, true};
    out.clear();
    format_to(
        [](void* context, TextView piece, platform::Origin) {
            auto* t = static_cast<Target*>(context);
            if (t->fits && !t->text->append(piece)) t->fits = false;
        },
        &target, format, args, count);
    return target.fits;
}

// A line of the run's log; a text too long for a log line is cut.
void log_format(LogKind kind, const char* format, const FormatArg* args, size_t count);

template <class... Args>
void log_printf(LogKind kind, const char* format, const Args&... args) {
    const FormatArg list[] = {FormatArg(args)..., FormatArg()};
    log_format(kind, format, list, sizeof...(Args));
}

// A warning: the run goes on and its exit status stays as it is. Every
// warning passes through here, so that all of them reach the same places
// (the standard error stream, and the log, which takes every message).
template <class... Args>
void warn(const char* format, const Args&... args) {
    err_printf(format, args...);
}

// Ends the run on an error: the message goes to the standard error stream
// (and the log) and the process exits with status 1.
template <class... Args>
[[noreturn]] void fatal(const char* format, const Args&... args) {
    err_printf(format, args...);
    log_end(1);
    platform::exit_process(1);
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
    log_end(1);
    platform::exit_process(1);
}
