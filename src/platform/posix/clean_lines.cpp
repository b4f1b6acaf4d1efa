// The scan's fast path: runs of clean lines found a block at a time and
// copied or passed over as byte ranges, with the CRC taken over what goes
// to disk.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "crc16.h"
#include "hooks.h"
#include "internal.h"
#include "line_scan.h"
#include "platform.h"

namespace platform {

namespace {

bool fast_lines = true;

// A run at least this long goes to disk straight from the source's buffer.
constexpr size_t direct_write_min = 64 * 1024;

uint16_t low16(uword crc) { return static_cast<uint16_t>(crc & 0xFFFFu); }

// Writes the bytes to the file's descriptor, the file's buffer being empty.
bool write_direct(File& out, const char* bytes, size_t size) {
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

// Lines that end in CR LF already: the bytes go out as they are.
bool put_as_is(File& out, const char* bytes, size_t size, uword& crc) {
    crc = posix::crc16_block(low16(crc), bytes, size);
    if (size >= direct_write_min) return posix::flush_out(out) && write_direct(out, bytes, size);
    while (size > 0) {
        if (out.end == File::buffer_size && !posix::flush_out(out)) return false;
        size_t part = File::buffer_size - out.end;
        if (part > size) part = size;
        std::memcpy(out.buffer.get() + out.end, bytes, part);
        out.end += part;
        bytes += part;
        size -= part;
    }
    return true;
}

// Lines of which some end in a bare LF: each goes into the buffer with its
// CR, and the CRC takes in the buffer's new bytes before each flush.
bool put_with_cr(File& out, const char* bytes, size_t size, uword& crc) {
    uint16_t running = low16(crc);
    size_t counted = out.end;
    const char* const stop = bytes + size;
    while (bytes < stop) {
        const char* lf = static_cast<const char*>(std::memchr(bytes, '\n', static_cast<size_t>(stop - bytes)));
        const size_t chars = static_cast<size_t>(lf - bytes);  // a run holds whole lines only
        const bool has_cr = chars > 0 && lf[-1] == '\r';
        const size_t text = has_cr ? chars - 1 : chars;
        if (File::buffer_size - out.end < text + 2) {
            running = posix::crc16_block(running, out.buffer.get() + counted, out.end - counted);
            counted = 0;
            if (!posix::flush_out(out)) {
                crc = running;
                return false;
            }
        }
        char* to = out.buffer.get() + out.end;
        std::memcpy(to, bytes, text);
        to[text] = '\r';
        to[text + 1] = '\n';
        out.end += text + 2;
        bytes = lf + 1;
    }
    crc = posix::crc16_block(running, out.buffer.get() + counted, out.end - counted);
    return true;
}

// The stop bytes made ready once, not on every pass: the scan always
// gives the same ones.
const posix::LineStops& ready_stops(TextView stops) {
    static posix::LineStops ready(stops.data, stops.size);
    bool same = ready.count() == stops.size;
    for (size_t i = 0; same && i < stops.size; ++i) same = ready[i] == static_cast<unsigned char>(stops[i]);
    if (!same) ready = posix::LineStops(stops.data, stops.size);
    return ready;
}

}  // namespace

bool pass_clean_lines(File* source, Output* output, uword& crc, TextView stops) {
    if (!fast_lines || stops.size > posix::LineStops::max_bytes) return true;
    File* out = output != nullptr ? &output->file : nullptr;
    if (out != nullptr && out->error) return false;
    const posix::LineStops& stop_bytes = ready_stops(stops);
    for (;;) {
        if (source->error) return true;
        if (source->pos == source->end && (source->ended || !posix::refill(*source))) return true;
        const char* data = source->buffer.get() + source->pos;
        const size_t size = source->end - source->pos;
        size_t bytes = 0;
        if (out != nullptr) {
            const posix::CleanRun run = posix::clean_run(data, size, stop_bytes);
            bytes = run.bytes;
            const bool written = bytes == 0 || (run.lf_only == 0 ? put_as_is(*out, data, bytes, crc)
                                                                 : put_with_cr(*out, data, bytes, crc));
            if (!written) return false;
        } else {
            // Lines only passed over: what they hold past their first byte
            // does not matter, so fewer of them go to the line reader.
            bytes = posix::skip_run(data, size, stop_bytes);
        }
        if (bytes == 0) return true;
        source->pos += bytes;
        // A line that is not clean, or one cut by the end of the block: the
        // line reader takes it, across the block's end where it must.
        if (source->pos < source->end) return true;
    }
}

}  // namespace platform

namespace platform::posix {

void use_fast_lines(bool on) { fast_lines = on; }

}  // namespace platform::posix
