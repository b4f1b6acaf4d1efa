#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "console_backend.h"
#include "cp437.h"
#include "internal.h"

namespace platform::posix {

MemoryCells::MemoryCells(int columns, int rows)
    : columns_(columns), rows_(static_cast<size_t>(rows), std::string(static_cast<size_t>(columns), ' ')) {}

void MemoryCells::put(int column, int row, char byte) {
    rows_[static_cast<size_t>(row - 1)][static_cast<size_t>(column - 1)] = byte;
}

void MemoryCells::blank(int column, int row, int count) {
    rows_[static_cast<size_t>(row - 1)].replace(static_cast<size_t>(column - 1), static_cast<size_t>(count),
                                                static_cast<size_t>(count), ' ');
}

void MemoryCells::scroll_up() {
    rows_.erase(rows_.begin());
    rows_.emplace_back(static_cast<size_t>(columns_), ' ');
}

void MemoryCells::blank_all() {
    for (std::string& row : rows_) row.assign(static_cast<size_t>(columns_), ' ');
}

MemoryScreen::MemoryScreen(int columns, int rows, bool shows_out, bool shows_err)
    : cells_(columns, rows), model_(cells_, columns, rows), shows_out_(shows_out), shows_err_(shows_err) {}

std::string MemoryScreen::render_utf8() const {
    std::string out;
    for (int r = 1; r <= model_.rows(); ++r) {
        for (char byte : cells_.row(r)) {
            char glyph[3];
            out.append(glyph, cp437::to_utf8(static_cast<unsigned char>(byte), glyph));
        }
        out += '\n';
    }
    return out;
}

namespace {

// Without a usable terminal every operation does nothing.
class NoConsole : public ConsoleBackend {
public:
    void clrscr() override {}
    void gotoxy(word, word) override {}
    word wherey() override { return 0; }
    void clreol() override {}
    void write(TextView, Origin) override {}
    void stream_text(TextView, Origin) override {}
    bool shows_stream(int) const override { return false; }
};

// Cells that a terminal keeps itself: the model only tracks the cursor.
struct TerminalCells {
    void put(int, int, char) {}
    void blank(int, int, int) {}
    void scroll_up() {}
    void blank_all() {}
};

// A terminal driven with a few VT100 sequences, written to the controlling
// terminal so that redirecting stdout leaves the display on the screen.
class AnsiTerminal : public ConsoleBackend {
public:
    AnsiTerminal(int fd, int columns, int rows) : fd_(fd), model_(cells_, columns, rows) {}
    ~AnsiTerminal() override { ::close(fd_); }

    void clrscr() override {
        pending_ += "\x1b[H\x1b[2J";
        model_.clrscr();
    }
    void gotoxy(word column, word row) override {
        if (column < 1 || column > model_.columns() || row < 1 || row > model_.rows()) return;
        model_.gotoxy(column, row);
        pending_ += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
    }
    word wherey() override { return static_cast<word>(model_.cursor_row()); }
    void clreol() override { pending_ += "\x1b[K"; }
    void write(TextView text, Origin origin) override {
        for (size_t i = 0; i < text.size; ++i) {
            const char c = text[i];
            if (c == '\r' || c == '\n') {
                pending_ += c;
            } else {
                put_glyph(static_cast<unsigned char>(c), origin);
            }
            const int row_before = model_.cursor_row();
            model_.write_byte(c);
            // The terminal holds a wrap back until the next glyph; the window
            // rules wrap at once, so say where the cursor now stands.
            if (c != '\r' && c != '\n' && model_.cursor_column() == 1 && model_.cursor_row() != row_before)
                pending_ += "\r\n";
        }
    }
    void stream_text(TextView text, Origin) override { model_.write_stream(text.data, text.size); }
    void flush() override {
        size_t done = 0;
        while (done < pending_.size()) {
            const ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
            if (n <= 0) break;  // a terminal that went away: the display is lost, not the run
            done += static_cast<size_t>(n);
        }
        pending_.clear();
    }
    bool shows_stream(int fd) const override { return ::isatty(fd) == 1; }

private:
    void put_glyph(unsigned char c, Origin origin) {
        const bool control = c < 0x20 || c == 0x7F;
        if (origin == Origin::own && !control) {
            append_translated(pending_, TextView(reinterpret_cast<const char*>(&c), 1), origin);
        } else if (utf8_locale()) {
            char glyph[3];
            pending_.append(glyph, cp437::to_utf8(c, glyph));
        } else {
            pending_ += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
        }
    }

    int fd_;
    TerminalCells cells_;
    ScreenModel<TerminalCells> model_;
    std::string pending_;
};

bool usable_term() {
    const char* term = std::getenv("TERM");
    return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

std::unique_ptr<ConsoleBackend> default_console() {
    if (usable_term()) {
        const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            winsize size{};
            if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0)
                return std::make_unique<AnsiTerminal>(fd, size.ws_col, size.ws_row);
            ::close(fd);
        }
    }
    return std::make_unique<NoConsole>();
}

ConsoleBackend* chosen = nullptr;

}  // namespace

void use_console(ConsoleBackend* backend) { chosen = backend; }

ConsoleBackend& console() {
    // Never destroyed: the exit handlers that flush it may run after the
    // destructors of statics.
    static ConsoleBackend* const fallback = default_console().release();
    return chosen != nullptr ? *chosen : *fallback;
}

}  // namespace platform::posix

namespace platform {

void clrscr() { posix::console().clrscr(); }
void gotoxy(word column, word row) { posix::console().gotoxy(column, row); }
word wherey() { return posix::console().wherey(); }
void clreol() { posix::console().clreol(); }
void console_write(TextView text, Origin origin) { posix::console().write(text, origin); }

}  // namespace platform
