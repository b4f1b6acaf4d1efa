// The standard streams: on the console as Unicode text at the shared
// cursor, redirected as bytes the way the DOS build writes them (the
// program's own characters in code page 437, lines ending CR LF).
#include <cstring>
#include <mutex>

#include "internal.h"

namespace platform::win32 {
namespace {

void write_bytes(HANDLE handle, const char* bytes, size_t count) {
    size_t done = 0;
    while (done < count) {
        DWORD written = 0;
        // The program does not test these writes.
        if (!::WriteFile(handle, bytes + done, static_cast<DWORD>(count - done), &written, nullptr) || written == 0)
            return;
        done += written;
    }
}

// A standard stream is unbuffered on a character device such as the
// console, so that its text is there before the next console operation;
// elsewhere it gathers 64 KiB a write (a run may warn of many thousands of
// entries), and goes out before the other stream is written, so that both
// keep their order in one file.
struct StreamState {
    DWORD which;
    bool checked = false;
    HANDLE handle = nullptr;
    bool console = false;
    bool buffered = false;
    std::string pending;

    explicit StreamState(DWORD std_handle) : which(std_handle) {}

    void check() {
        if (checked) return;
        checked = true;
        handle = ::GetStdHandle(which);
        console = is_console_handle(handle);
        buffered = !console && ::GetFileType(handle) != FILE_TYPE_CHAR;
        // Ctrl-C must not lose what the buffer holds.
        if (buffered) catch_console_events();
    }

    void flush() {
        if (!pending.empty()) write_bytes(handle, pending.data(), pending.size());
        pending.clear();
    }
};

// A console control event empties the buffers from a thread of its own
// (see flush_streams_on_event), so they are only touched under this lock.
class StreamLock {
public:
    StreamLock() { ::InitializeCriticalSection(&section_); }
    StreamLock(const StreamLock&) = delete;
    StreamLock& operator=(const StreamLock&) = delete;
    void lock() { ::EnterCriticalSection(&section_); }
    bool try_lock() { return ::TryEnterCriticalSection(&section_) != 0; }
    void unlock() { ::LeaveCriticalSection(&section_); }

private:
    CRITICAL_SECTION section_;
};

StreamLock stream_lock;
using Held = std::lock_guard<StreamLock>;

StreamState out_state(STD_OUTPUT_HANDLE);
StreamState err_state(STD_ERROR_HANDLE);
constexpr size_t stream_buffer_size = 64 * 1024;

// The event's writer: it waits a moment for the run's own thread to let go
// of the buffers, and gives up where that thread keeps them (it may be
// stuck writing to a pipe that nobody reads).
DWORD WINAPI flush_when_free(void*) {
    for (int waited = 0; waited < 100; ++waited) {
        if (stream_lock.try_lock()) {
            const Held held(stream_lock, std::adopt_lock);
            out_state.flush();
            err_state.flush();
            return 0;
        }
        ::Sleep(1);
    }
    return 1;
}

}  // namespace

void flush_streams() {
    const Held held(stream_lock);
    out_state.flush();
    err_state.flush();
}

void flush_streams_on_event() {
    // On a thread of its own, waited for a bounded time: a write that
    // blocks must not keep the event from ending the run.
    HANDLE writer = ::CreateThread(nullptr, 0, flush_when_free, nullptr, 0, nullptr);
    if (writer == nullptr) return;
    ::WaitForSingleObject(writer, 250);
    ::CloseHandle(writer);
}

}  // namespace platform::win32

namespace platform {

void stream_write(Stream stream, TextView text, Origin origin) {
    using namespace win32;
    StreamState& state = stream == Stream::out ? out_state : err_state;
    const Held held(stream_lock);
    state.check();
    // A message follows the status text before it, and the status text the
    // message, also where both streams go to one file.
    (stream == Stream::out ? err_state : out_state).flush();
    if (state.console) {
        write_console_stream(state.handle, text, origin);
        return;
    }
    // Each stretch up to a line feed in one piece, then CR LF.
    for (size_t done = 0; done < text.size;) {
        const void* lf = std::memchr(text.data + done, '\n', text.size - done);
        const size_t stop = lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - text.data) : text.size;
        state.pending.append(text.data + done, stop - done);
        if (lf == nullptr) break;
        state.pending += "\r\n";
        done = stop + 1;
    }
    if (!state.buffered || state.pending.size() >= stream_buffer_size) state.flush();
}

// The buffer holds text with its CR LF line ends already made: every text
// takes stream_write.
char* stream_room(Stream, size_t) { return nullptr; }
void stream_taken(Stream, size_t) {}

TextView mode_name() { return "Windows 32 bit"; }

}  // namespace platform
