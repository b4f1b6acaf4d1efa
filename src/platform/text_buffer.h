// Text mode over a file's own buffer, as the hosted platforms (POSIX and
// Windows) read and write it: a read drops carriage returns and ends the
// data for good at a Ctrl-Z; a write puts a carriage return before every
// line feed unless the file's `bare_line_feeds` is set. `BufferedFile` has
// `buffer` (a pointer-like holder of `buffer_size` bytes), `pos`, `end`,
// `ended`, `error` and `bare_line_feeds`; `refill(file)`
// fills the buffer (false at the end or on a failure, which sets `error`)
// and `flush(file)` empties it (false once anything failed).
#pragma once

#include <cstring>

#include "platform.h"
#include "words.h"

namespace platform::text_buffer {

// The line feeds, carriage returns and Ctrl-Zs of eight bytes, marked as
// words::equal marks them (0 where there is none).
inline uint64_t line_stops(uint64_t word) {
    using namespace words;
    if (below(word, '\x1A' + 1) == 0) return 0;  // all three stops are below any text but a few controls
    return equal(word, '\n') | equal(word, '\r') | equal(word, '\x1A');
}

// How many of the `run` bytes at `from` come before its first line feed,
// carriage return or Ctrl-Z, copied to `to` (which has room for `run`
// bytes; some after the stop may be copied too). Most lines are short:
// their first words are tested eight bytes a step; a longer run is
// searched on with memchr, which is many times faster over many bytes.
inline size_t copy_to_stop(const char* from, size_t run, char* to) {
    using namespace words;
    constexpr size_t word_steps = 8;
    size_t i = 0;
    for (; i + 8 <= run && i < 8 * word_steps; i += 8) {
        const uint64_t word = load(from + i);
        std::memcpy(to + i, &word, 8);  // bytes after the stop too, none past `run`
        const uint64_t stops = line_stops(word);
        if (stops != 0) return i + first_marked(stops);
    }
    const char* rest = from + i;
    size_t n = run - i;
    if (const void* lf = std::memchr(rest, '\n', n)) n = static_cast<size_t>(static_cast<const char*>(lf) - rest);
    if (const void* cr = std::memchr(rest, '\r', n)) n = static_cast<size_t>(static_cast<const char*>(cr) - rest);
    if (const void* z = std::memchr(rest, '\x1A', n)) n = static_cast<size_t>(static_cast<const char*>(z) - rest);
    std::memcpy(to + i, rest, n);
    return i + n;
}

// Where the first line feed, carriage return or Ctrl-Z of the `run` bytes
// at `from` is (`run` where none is), eight bytes a step.
inline size_t find_stop(const char* from, size_t run) {
    using namespace words;
    size_t i = 0;
    for (; i + 8 <= run; i += 8) {
        const uint64_t stops = line_stops(load(from + i));
        if (stops != 0) return i + first_marked(stops);
    }
    while (i < run && from[i] != '\n' && from[i] != '\r' && from[i] != '\x1A') ++i;
    return i;
}

template <class BufferedFile>
bool line_in_place(BufferedFile& file, size_t max_chars, TextView& line) {
    if (file.error || file.pos >= file.end) return false;
    const char* from = &file.buffer[0] + file.pos;
    const size_t held = file.end - file.pos;
    // read_line gives a line whole, with its line feed, within max_chars.
    const size_t run = held < max_chars ? held : max_chars;
    const size_t stop = find_stop(from, run);
    if (stop == run) return false;
    size_t taken = stop + 1;
    if (from[stop] == '\r') {
        if (stop + 1 == held || from[stop + 1] != '\n') return false;
        ++taken;
    } else if (from[stop] != '\n') {
        return false;  // a Ctrl-Z, where the data ends
    }
    line = TextView(from, stop);
    file.pos += taken;
    return true;
}

template <class BufferedFile, class Refill>
ReadResult read_line(BufferedFile& file, Refill refill, char* buffer, size_t max_chars, size_t& length) {
    constexpr char ctrl_z = '\x1A';
    length = 0;
    if (file.error) return ReadResult::error;
    while (length < max_chars) {
        if (file.pos == file.end) {
            if (file.ended || !refill(file)) break;
        }
        // Copy the run up to the next byte that needs a decision: the line
        // feed, a carriage return or a Ctrl-Z.
        const char* from = &file.buffer[0] + file.pos;
        size_t run = file.end - file.pos;
        if (run > max_chars - length) run = max_chars - length;
        const size_t i = copy_to_stop(from, run, buffer + length);
        length += i;
        file.pos += i;
        if (i == run) continue;
        const char c = from[i];
        ++file.pos;
        if (c == '\r') {
            // The usual line end, taken here rather than by another round.
            if (file.pos < file.end && file.buffer[file.pos] == '\n' && length < max_chars) {
                ++file.pos;
                buffer[length++] = '\n';
                break;
            }
            continue;
        }
        if (c == ctrl_z) {
            // The data ends before it: nothing after it is counted either.
            file.ended = true;
            file.end = file.pos - 1;
            file.pos = file.end;
            break;
        }
        buffer[length++] = '\n';
        break;
    }
    if (file.error) {
        length = 0;
        return ReadResult::error;
    }
    buffer[length] = '\0';
    return length > 0 ? ReadResult::line : ReadResult::end;
}

template <class BufferedFile, class Flush>
bool write(BufferedFile& file, Flush flush, TextView text) {
    constexpr size_t size = BufferedFile::buffer_size;
    if (file.error) return false;
    size_t done = 0;
    while (done < text.size) {
        // Room for the longest step: a stretch of text, or a CR LF.
        if (size - file.end < 2 && !flush(file)) return false;
        if (text[done] == '\n') {
            if (!file.bare_line_feeds) file.buffer[file.end++] = '\r';
            file.buffer[file.end++] = '\n';
            ++done;
            continue;
        }
        size_t stretch = text.size - done;
        if (const void* lf = std::memchr(text.data + done, '\n', stretch))
            stretch = static_cast<size_t>(static_cast<const char*>(lf) - (text.data + done));
        if (stretch > size - file.end) stretch = size - file.end;
        std::memcpy(&file.buffer[0] + file.end, text.data + done, stretch);
        file.end += stretch;
        done += stretch;
    }
    return true;
}

// The files open now, so that whatever is still open at exit is written
// out and closed. `BufferedFile` has `next_open` and `prev_open`.
template <class BufferedFile>
class OpenFiles {
public:
    void add(BufferedFile* file) {
        file->prev_open = nullptr;
        file->next_open = first_;
        if (first_ != nullptr) first_->prev_open = file;
        first_ = file;
    }
    void remove(BufferedFile* file) {
        if (file->prev_open != nullptr) file->prev_open->next_open = file->next_open;
        if (file->next_open != nullptr) file->next_open->prev_open = file->prev_open;
        if (first_ == file) first_ = file->next_open;
    }
    BufferedFile* first() const { return first_; }

private:
    BufferedFile* first_ = nullptr;
};

}  // namespace platform::text_buffer
