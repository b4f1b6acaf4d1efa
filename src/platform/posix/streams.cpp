#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console_backend.h"
#include "cp437.h"
#include "hooks.h"
#include "internal.h"
#include "words.h"

namespace platform::posix {
namespace {

int utf8_choice = -1;  // -1: not decided yet
StreamCapture* capture = nullptr;
ExitHook exit_hook = nullptr;

// One buffer per stream. It goes out when it is full, at the end of a line
// on a terminal, before the other stream is written (so that both keep
// their order where they share a file), before any console operation (so
// that the screen keeps the order of texts) and when the process ends. A
// run may warn of many thousands of entries: into a file or a pipe they
// go out in large writes.
constexpr size_t stream_buffer_size = 64 * 1024;

// The buffer is a fixed array, so that a signal that ends the run can still
// write out what it holds: [sent, length) is what has not gone out yet.
struct StreamState {
    explicit StreamState(int descriptor) : fd(descriptor) {}
    int fd;
    bool terminal = false;  // line by line; outside text is kept from acting as controls
    volatile size_t length = 0;
    volatile size_t sent = 0;
    char bytes[stream_buffer_size];

    bool empty() const { return length == 0; }
};

StreamState out_state(1);
StreamState err_state(2);

// Async-signal-safe: only write(2) and the state's own fields.
void send_unsent(StreamState& state) {
    stream_blocked = 1;
    while (state.sent < state.length) {
        const ssize_t n = ::write(state.fd, state.bytes + state.sent, state.length - state.sent);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the streams' writes are not checked for failure
        state.sent = state.sent + static_cast<size_t>(n);
    }
    stream_blocked = 0;
}

void start_once() {
    static bool started = false;
    if (started) return;
    started = true;
    // A reader that closes a pipe early must not cut a run short before the
    // short list is stamped.
    std::signal(SIGPIPE, SIG_IGN);
    out_state.terminal = ::isatty(1) == 1;
    err_state.terminal = ::isatty(2) == 1;
    std::atexit(finish);
}

void flush_stream(StreamState& state) {
    if (state.empty()) return;
    if (capture != nullptr) {
        (state.fd == 1 ? capture->out : capture->err).append(state.bytes, state.length);
    } else {
        send_unsent(state);
    }
    // Emptied before the next bytes come in: a signal in between finds
    // nothing unsent (sent is never below length here).
    state.length = 0;
    state.sent = 0;
}

// Into the buffer, which goes out whenever it is full; the new length is
// set only once the bytes stand in the array.
void put(StreamState& state, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        if (state.length == stream_buffer_size) flush_stream(state);
        size_t part = stream_buffer_size - state.length;
        if (part > text.size() - done) part = text.size() - done;
        std::memcpy(state.bytes + state.length, text.data() + done, part);
        std::atomic_signal_fence(std::memory_order_release);
        state.length = state.length + part;
        done += part;
    }
}

// Copies `text` to `to` and tells whether it was all ASCII (then it is
// the same bytes as the locale's translation).
bool copy_ascii(char* to, TextView text) {
    std::memcpy(to, text.data, text.size);
    return words::ascii_run_end(text, 0) == text.size;
}

// Text that goes out as it stands (no console shows the stream, and the
// text needs no translation), put straight into the buffer where it fits:
// a stream may take one line for each of many thousands of entries. False,
// with nothing taken, where it must go the long way. As in put(), the new
// length is set only once the bytes stand in the array.
bool put_as_is(StreamState& state, TextView text, Origin origin) {
    if (text.size > stream_buffer_size - state.length) return false;
    char* to = state.bytes + state.length;
    if (origin == Origin::own) {
        if (!copy_ascii(to, text)) return false;
    } else {
        if (state.terminal && capture == nullptr) return false;  // shown escaped
        std::memcpy(to, text.data, text.size);
    }
    std::atomic_signal_fence(std::memory_order_release);
    state.length = state.length + text.size;
    return true;
}

}  // namespace

bool utf8_locale() {
    if (utf8_choice < 0) {
        std::setlocale(LC_CTYPE, "");
        const char* codeset = nl_langinfo(CODESET);
        utf8_choice = (codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0) ? 1 : 0;
    }
    return utf8_choice == 1;
}

void use_utf8(bool utf8) { utf8_choice = utf8 ? 1 : 0; }

void append_translated(std::string& out, TextView text, Origin origin) {
    if (origin == Origin::outside) {
        out.append(text.data, text.size);
        return;
    }
    // The program's own texts are mostly ASCII: each run of it is taken as
    // it stands, in one piece, and only the bytes between are translated.
    size_t i = 0;
    while (i < text.size) {
        const size_t run = words::ascii_run_end(text, i);
        out.append(text.data + i, run - i);
        if (run == text.size) return;
        const auto byte = static_cast<unsigned char>(text[run]);
        if (utf8_locale()) {
            char glyph[3];
            out.append(glyph, cp437::to_utf8(byte, glyph));
        } else {
            out += cp437::ascii_standin(byte);
        }
        i = run + 1;
    }
}

// A stream's text as it goes out where no console shares the screen (text
// captured in memory never reaches a terminal).
static void append_for_stream(const StreamState& state, std::string& out, TextView text, Origin origin) {
    if (!state.terminal || capture != nullptr || origin == Origin::own) {
        append_translated(out, text, origin);
        return;
    }
    const bool utf8 = utf8_locale();
    for (size_t i = 0; i < text.size; ++i) append_shown(out, static_cast<unsigned char>(text[i]), origin, utf8);
}

void capture_streams(StreamCapture* to) {
    flush_streams();
    capture = to;
}

void flush_streams() {
    flush_stream(out_state);
    flush_stream(err_state);
}

namespace {

// As send_unsent, but never held up for long: a reader that has stopped
// reading must not keep a signal from ending the run. A piece of at most
// PIPE_BUF bytes goes out only once the descriptor takes more.
void send_unsent_unless_stalled(StreamState& state) {
    constexpr int wait_ms = 100;
    while (state.sent < state.length) {
        pollfd ready{state.fd, POLLOUT, 0};
        const int n = ::poll(&ready, 1, wait_ms);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
        size_t part = state.length - state.sent;
        if (part > PIPE_BUF) part = PIPE_BUF;
        const ssize_t written = ::write(state.fd, state.bytes + state.sent, part);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        state.sent = state.sent + static_cast<size_t>(written);
    }
}

}  // namespace

void send_streams_now() {
    if (capture != nullptr) return;
    send_unsent_unless_stalled(out_state);
    send_unsent_unless_stalled(err_state);
}

void on_exit_process(ExitHook hook) { exit_hook = hook; }

void finish() {
    discard_open_outputs();
    close_open_files();
    flush_streams();
    console().flush();
    console().restore();
}

}  // namespace platform::posix

namespace platform {

void stream_write(Stream stream, TextView text, Origin origin) {
    using namespace posix;
    start_once();
    StreamState& state = stream == Stream::out ? out_state : err_state;
    // A message follows the status text before it, and the status text the
    // message, also where both streams go to one file or pipe.
    StreamState& other = stream == Stream::out ? err_state : out_state;
    if (!other.empty()) flush_stream(other);
    ConsoleBackend& screen = console();
    const bool on_screen = screen.shows_stream(state.fd);
    if (on_screen || !put_as_is(state, text, origin)) {
        // The text as it goes out is made here, then copied into the buffer.
        static std::string scratch;
        scratch.clear();
        if (on_screen) {
            screen.flush();  // keep the screen's order of texts
            screen.show_stream(text, origin, scratch);
        } else {
            append_for_stream(state, scratch, text, origin);
        }
        put(state, scratch);
    }
    const bool line_done = state.terminal && std::memchr(text.data, '\n', text.size) != nullptr;
    if (line_done || state.length == stream_buffer_size) flush_stream(state);
}

char* stream_room(Stream stream, size_t size) {
    using namespace posix;
    start_once();
    StreamState& state = stream == Stream::out ? out_state : err_state;
    StreamState& other = stream == Stream::out ? err_state : out_state;
    if (!other.empty()) flush_stream(other);
    if ((state.terminal && capture == nullptr) || console().shows_stream(state.fd) || size > stream_buffer_size)
        return nullptr;
    if (size > stream_buffer_size - state.length) flush_stream(state);
    return state.bytes + state.length;
}

void stream_taken(Stream stream, size_t size) {
    using namespace posix;
    StreamState& state = stream == Stream::out ? out_state : err_state;
    std::atomic_signal_fence(std::memory_order_release);  // as in put(): the bytes first
    state.length = state.length + size;
    if (state.length == stream_buffer_size) flush_stream(state);
}

void exit_process(int status) {
    posix::finish();
    if (posix::exit_hook != nullptr) posix::exit_hook(status);
    std::exit(status);
}

}  // namespace platform
