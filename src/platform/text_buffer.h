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

namespace platform::text_buffer {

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
        // feed, a carriage return or a Ctrl-Z (searched with memchr, which
        // is many times faster than a loop over the bytes).
        const char* from = &file.buffer[0] + file.pos;
        size_t run = file.end - file.pos;
        if (run > max_chars - length) run = max_chars - length;
        size_t i = run;
        if (const void* lf = std::memchr(from, '\n', i)) i = static_cast<size_t>(static_cast<const char*>(lf) - from);
        if (const void* cr = std::memchr(from, '\r', i)) i = static_cast<size_t>(static_cast<const char*>(cr) - from);
        if (const void* z = std::memchr(from, ctrl_z, i)) i = static_cast<size_t>(static_cast<const char*>(z) - from);
        std::memcpy(buffer + length, from, i);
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
