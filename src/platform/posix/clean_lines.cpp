// The scan's fast path over descriptors (the shared part is in
// clean_lines.h).
#include <unistd.h>

#include <cerrno>

#include "clean_lines.h"
#include "hooks.h"
#include "internal.h"
#include "platform.h"

namespace platform {

namespace {

bool fast_lines = true;
posix::DirectWriteHook direct_write_hook = nullptr;

// Writes the bytes to the file's descriptor, the file's buffer being empty.
bool write_direct(File& out, const char* bytes, size_t size) {
    if (direct_write_hook != nullptr) direct_write_hook();
    while (size > 0) {
        const ssize_t n = ::write(out.fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            posix::note_failure(n == 0 ? EIO : errno);
            out.error = true;
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool pass_clean_lines(File* source, Output* output, uword& crc, StopWords stops, CrcOver over) {
    if (!fast_lines) return true;
    // A write straight from a mapped list fails where the list was cut
    // short under its bytes: then the next read fails, naming the list.
    bool source_cut = false;
    const auto write_from_source = [&](File& out, const char* bytes, size_t size) {
        if (write_direct(out, bytes, size)) return true;
        source_cut = errno == EFAULT && posix::mapped_file_shrank(*source);
        return false;
    };
    const bool written = hosted::pass_clean_lines(
        *source, output != nullptr ? &output->file : nullptr, crc, stops, over, [](File& f) { return posix::refill(f); },
        [](File& f) { return posix::flush_out(f); }, write_from_source);
    posix::file_cut(*source);  // then the source's error fails the next read
    return written || source_cut;
}

}  // namespace platform

namespace platform::posix {

void use_fast_lines(bool on) { fast_lines = on; }

void before_direct_write(DirectWriteHook hook) { direct_write_hook = hook; }

bool fast_lines_on() { return fast_lines; }

}  // namespace platform::posix
