// The scan's fast path as the hosted platforms (POSIX and Windows) take it:
// runs of clean lines found a block at a time in the source's buffer and
// copied or passed over as byte ranges, with the CRC taken over what goes
// to disk. `BufferedFile` is as for text_buffer.h; `refill(file)` and
// `flush(file)` are as there, and `write_direct(file, bytes, size)` writes
// the bytes past the (empty) buffer, setting the file's error and returning
// false when not all of them reached it.
#pragma once

#include <cstring>

#include "crc16.h"
#include "line_ends.h"
#include "line_scan.h"
#include "platform.h"

namespace platform::hosted {

// A run at least this long goes to disk straight from the source's buffer.
inline constexpr size_t direct_write_min = 64 * 1024;

inline uint16_t low16(uword crc) { return static_cast<uint16_t>(crc & 0xFFFFu); }

// The stop words made ready once, not on every pass: the scan always
// gives the same ones. Null where they do not fit a LineStops.
inline const LineStops* ready_stops(StopWords stops) {
    static const TextView* ready_words = nullptr;
    static size_t ready_count = 0;
    static bool fit = false;
    static LineStops ready("");
    if (ready_words != stops.words || ready_count != stops.count) {
        fit = stop_words_fit(stops);
        if (fit) ready = LineStops(stops);
        ready_words = stops.words;
        ready_count = stops.count;
    }
    return fit ? &ready : nullptr;
}

// Lines that end in CR LF already: the bytes go out as they are.
template <class BufferedFile, class Flush, class WriteDirect>
bool put_as_is(BufferedFile& out, Flush flush, WriteDirect write_direct, const char* bytes, size_t size,
               uword& crc) {
    constexpr size_t buffer_size = BufferedFile::buffer_size;
    crc = crc16_block(low16(crc), bytes, size);
    if (size >= direct_write_min) return flush(out) && write_direct(out, bytes, size);
    while (size > 0) {
        if (out.end == buffer_size && !flush(out)) return false;
        size_t part = buffer_size - out.end;
        if (part > size) part = size;
        std::memcpy(&out.buffer[0] + out.end, bytes, part);
        out.end += part;
        bytes += part;
        size -= part;
    }
    return true;
}

// Lines of which some end in a bare LF: they go into the buffer with a CR
// before each of those, and the CRC takes in the buffer's new bytes before
// each flush.
template <class BufferedFile, class Flush>
bool put_with_cr(BufferedFile& out, Flush flush, const char* bytes, size_t size, uword& crc) {
    constexpr size_t buffer_size = BufferedFile::buffer_size;
    uint16_t running = low16(crc);
    size_t counted = out.end;
    bool has_cr = false;  // a run begins a line
    while (size > 0) {
        if (out.end == buffer_size) {
            running = crc16_block(running, &out.buffer[0] + counted, out.end - counted);
            counted = 0;
            if (!flush(out)) {
                crc = running;
                return false;
            }
        }
        size_t written = 0;
        const size_t taken =
            copy_with_crs(bytes, size, &out.buffer[0] + out.end, buffer_size - out.end, written, has_cr);
        out.end += written;
        bytes += taken;
        size -= taken;
    }
    crc = crc16_block(running, &out.buffer[0] + counted, out.end - counted);
    return true;
}

// Whether the line at `line` is one the core must see: it begins with a
// stop word.
inline bool stop_line(const char* line, size_t available, const LineStops& stops) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(line);
    return stops.has(bytes[0]) && stops.stops_line(bytes, available);
}

// Lines in one piece that normalising changes (blanks before their end,
// bytes from 0x80 up), none a stop line and none with a NUL or Ctrl-Z: each
// goes out as the core writes it, its text and CR LF, and into the CRC as
// `over` says: normalised, or as written. `taken` is the bytes of such lines
// at the start of the data.
template <class BufferedFile, class Flush>
bool put_changed_lines(BufferedFile& out, Flush flush, const char* data, size_t size, const LineStops& stops,
                       uword& crc, CrcOver over, size_t& taken) {
    constexpr size_t buffer_size = BufferedFile::buffer_size;
    // The lines as the CRC takes them (normalised: their high bytes turned
    // to '?' and the blanks before their end left out), a buffer's worth a
    // CRC.
    char counted[4096];
    size_t held = 0;
    uint16_t running = low16(crc);
    taken = 0;
    // Most runs end at a stop line: that test goes first.
    for (OnePiece line; taken < size && !stop_line(data + taken, size - taken, stops) &&
                        (line = one_piece_line(data + taken, size - taken)).bytes != 0 &&
                        (line.kept != line.text || line.high) && !line.nul_or_ctrl_z;
         taken += line.bytes) {
        const char* text = data + taken;
        if (buffer_size - out.end < line.text + 2 && !flush(out)) {
            crc = crc16_block(running, counted, held);
            return false;
        }
        char* to = &out.buffer[0] + out.end;
        std::memcpy(to, text, line.text);
        to[line.text] = '\r';
        to[line.text + 1] = '\n';
        out.end += line.text + 2;
        if (sizeof counted - held < line.text + 2) {
            running = crc16_block(running, counted, held);
            held = 0;
        }
        if (over == CrcOver::written_bytes) {
            std::memcpy(counted + held, to, line.text + 2);
            held += line.text + 2;
        } else {
            held += normalised_line(text, line, counted + held);
        }
    }
    crc = crc16_block(running, counted, held);
    return true;
}

// platform::pass_clean_lines over the platform's own files; `out` is the
// output's file or null. The source's buffer must hold a line of
// clean_line_max characters and its line end.
template <class BufferedFile, class Refill, class Flush, class WriteDirect>
bool pass_clean_lines(BufferedFile& source, BufferedFile* out, uword& crc, StopWords stops, CrcOver over,
                      Refill refill, Flush flush, WriteDirect write_direct) {
    static_assert(BufferedFile::buffer_size > clean_line_max + 2, "a block holds a whole clean line");
    const LineStops* ready = ready_stops(stops);
    if (ready == nullptr) return true;
    if (out != nullptr && out->error) return false;
    const LineStops& stop_bytes = *ready;
    for (;;) {
        if (source.error) return true;
        if (source.pos == source.end && (source.ended || !refill(source))) return true;
        const char* data = &source.buffer[0] + source.pos;
        const size_t size = source.end - source.pos;
        size_t bytes = 0, changed = 0;
        if (out != nullptr) {
            const CleanRun run = clean_run(data, size, stop_bytes);
            bytes = run.bytes;
            if (run.lf_only == 0) {
                source.count.clean_lines(&source.buffer[0], source.pos, source.pos + bytes);
            } else {
                source.count.clean_lines_with_crs(&source.buffer[0], source.pos, source.pos + bytes);
            }
            const bool written = bytes == 0 || (run.lf_only == 0 ? put_as_is(*out, flush, write_direct, data, bytes, crc)
                                                                 : put_with_cr(*out, flush, data, bytes, crc));
            if (!written) return false;
            if (!put_changed_lines(*out, flush, data + bytes, size - bytes, stop_bytes, crc, over, changed)) return false;
            // Counted as read, with the lines of the next run or later.
            if (changed > 0) source.count.read_to(&source.buffer[0], source.pos + bytes + changed);
            bytes += changed;
        } else {
            // Lines only passed over: what they hold past their first byte
            // does not matter, so fewer of them go to the line reader.
            const SkipRun run = skip_run(data, size, stop_bytes);
            bytes = run.bytes;
            // Lines not known to stand as counted are counted as read, later.
            if (run.plain) {
                source.count.clean_lines(&source.buffer[0], source.pos, source.pos + bytes);
            } else if (run.plain_with_crs) {
                source.count.clean_lines_with_crs(&source.buffer[0], source.pos, source.pos + bytes);
            } else {
                source.count.read_to(&source.buffer[0], source.pos + bytes);
            }
        }
        if (bytes == 0) return true;
        source.pos += bytes;
        // A line that is not clean, or one cut by the end of the block: the
        // line reader takes it, across the block's end where it must. After
        // lines that normalising changes a run may follow.
        if (source.pos < source.end && changed == 0) return true;
    }
}

}  // namespace platform::hosted
