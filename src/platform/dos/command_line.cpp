/*
 * Splits a command tail into NUL-terminated arguments packed one after another in the caller's
 * buffer, with args pointing at their starts. The loop decides what each character means; Splitter
 * opens an argument only when its first character arrives, so runs of blanks yield nothing.
 * Scanning ends at a CR, at the length, or once room or slots run out.
 */
#include "command_line.h"

namespace dos {

namespace {

class Splitter {
public:
    Splitter(char* buffer, size_t buffer_size, char** args, int max_args)
        : buffer_(buffer), room_(buffer_size), args_(args), max_args_(max_args) {}

    void add(char c) {
        if (!open_) {
            if (count_ >= max_args_ || used_ + 2 > room_) {
                full_ = true;
                return;
            }
            args_[count_++] = buffer_ + used_;
            open_ = true;
        }
        // Room for c and the terminator: a 4-byte buffer takes three characters, and the fourth
        // sets full_.
        if (used_ + 2 > room_) {
            full_ = true;
            return;
        }
        buffer_[used_++] = c;
    }

    void end_argument() {
        if (!open_) return;
        buffer_[used_++] = '\0';  // add() kept a byte free for it
        open_ = false;
    }

    bool full() const { return full_; }
    int count() const { return count_; }

private:
    char* buffer_;
    size_t room_;
    size_t used_ = 0;
    char** args_;
    int max_args_;
    int count_ = 0;
    bool open_ = false;
    bool full_ = false;
};

}  // namespace

int split_command_tail(const char* tail, size_t length, char* buffer, size_t buffer_size, char** args,
                       int max_args) {
    Splitter out(buffer, buffer_size, args, max_args);
    bool quoted = false;
    for (size_t i = 0; i < length && tail[i] != '\r' && !out.full(); ++i) {
        const char c = tail[i];
        if (c == '\\' && i + 1 < length && tail[i + 1] == '"') {
            out.add('"');
            ++i;
        } else if (c == '"') {
            // Either quote ends the argument before it: a"b c"d gives a, b c and d, and an empty
            // pair gives none.
            out.end_argument();
            quoted = !quoted;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            out.end_argument();
        } else {
            out.add(c);
        }
    }
    out.end_argument();
    return out.count();
}

}  // namespace dos
