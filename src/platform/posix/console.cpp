#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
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

// What a signal arriving in the middle of a cursor query needs to put the
// terminal back before the process dies.
volatile sig_atomic_t raw_active = 0;
int raw_fd = -1;
termios raw_saved{};

}  // namespace

void restore_terminal_now() {
    if (raw_active) ::tcsetattr(raw_fd, TCSANOW, &raw_saved);
    raw_active = 0;
}

// The bytes that show one cell's byte on the terminal, or an outside byte
// that a standard stream sends to one. Outside bytes that would act as
// controls (and the bytes 0x80-0xFF, which a terminal may take as C1
// controls or broken UTF-8) become code page 437 glyphs, or "?" where the
// locale has no Unicode.
void append_shown(std::string& out, unsigned char byte, Origin origin, bool utf8) {
    if (byte >= 0x20 && byte < 0x7F) {
        out += static_cast<char>(byte);
    } else if (utf8) {
        char glyph[3];
        out.append(glyph, cp437::to_utf8(byte, glyph));
    } else if (origin == Origin::own && byte >= 0x80) {
        out += cp437::ascii_standin(byte);
    } else {
        out += '?';
    }
}

void ConsoleBackend::show_stream(TextView text, Origin origin, std::string& out) {
    append_translated(out, text, origin);
    stream_text(text, origin);
}

namespace {

// Without a usable terminal every operation does nothing.
class NoConsole : public ConsoleBackend {
public:
    void clrscr() override {}
    void gotoxy(word, word) override {}
    word wherey() override { return 0; }
    word rows() const override { return 0; }
    void clreol() override {}
    void write(TextView, Origin) override {}
    void stream_text(TextView, Origin) override {}
    bool shows_stream(int) const override { return false; }
};

void append_number(std::string& out, int value) {
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < 12);
    while (n > 0) out += digits[--n];
}

// Cursor position (CUP).
void append_position(std::string& out, int column, int row) {
    out += "\x1b[";
    append_number(out, row);
    out += ';';
    append_number(out, column);
    out += 'H';
}

// The cells written since the terminal was last brought up to date. Only
// these are sent, each as it stands at the time of sending: a row that the
// display rewrites a thousand times between two updates costs one. Scrolls
// cannot be put off that way (they move what is already shown), so a scroll
// first sends what is pending and then scrolls the terminal itself.
class TerminalCells {
public:
    TerminalCells(int columns, int rows, std::string& out, bool utf8)
        : columns_(columns), rows_(rows), out_(out), utf8_(utf8),
          cells_(static_cast<size_t>(columns) * static_cast<size_t>(rows)),
          first_(static_cast<size_t>(rows), 0), last_(static_cast<size_t>(rows), 0) {}

    // Text that the terminal is drawing by itself (a standard stream's):
    // followed, not sent.
    bool echoed = false;
    Origin origin = Origin::own;

    void put(int column, int row, char byte) {
        Cell& cell = at(column, row);
        cell.byte = static_cast<unsigned char>(byte);
        cell.origin = origin;
        cell.dirty = !echoed;
        if (!echoed) mark(column, row);
    }

    void blank(int column, int row, int count) {
        if (count <= 0) return;
        for (int c = column; c < column + count; ++c) {
            Cell& cell = at(c, row);
            cell = Cell{' ', Origin::own, true};
        }
        mark(column, row);
        mark(column + count - 1, row);
    }

    void scroll_up() {
        if (!echoed) {
            send_pending();
            append_position(out_, 1, rows_);
            out_ += '\n';
        }
        // Nothing is pending now, so the cells need not move with the rows.
    }

    // The caller erases the terminal's screen.
    void blank_all() { drop_pending(); }

    bool pending() const { return any_; }

    void send_pending() {
        if (!any_) return;
        for (int row = 1; row <= rows_; ++row) {
            const size_t r = static_cast<size_t>(row - 1);
            if (first_[r] == 0) continue;
            int column = first_[r];
            while (column <= last_[r]) {
                if (!at(column, row).dirty) {
                    ++column;
                    continue;
                }
                int end = column;  // one past the run of pending cells
                while (end <= last_[r] && at(end, row).dirty) ++end;
                send_run(row, column, end);
                column = end;
            }
            first_[r] = last_[r] = 0;
        }
        any_ = false;
    }

private:
    struct Cell {
        unsigned char byte = ' ';
        Origin origin = Origin::own;
        bool dirty = false;
    };

    Cell& at(int column, int row) {
        return cells_[static_cast<size_t>(row - 1) * static_cast<size_t>(columns_) + static_cast<size_t>(column - 1)];
    }

    void mark(int column, int row) {
        const size_t r = static_cast<size_t>(row - 1);
        if (first_[r] == 0 || column < first_[r]) first_[r] = column;
        if (column > last_[r]) last_[r] = column;
        any_ = true;
    }

    // Cells [from, end) of one row; blanks that run to the right edge go as
    // one erase in line.
    void send_run(int row, int from, int end) {
        int text_end = end;
        if (end == columns_ + 1) {
            while (text_end > from && at(text_end - 1, row).byte == ' ' && at(text_end - 1, row).origin == Origin::own)
                --text_end;
            if (end - text_end < 4) text_end = end;
        }
        append_position(out_, from, row);
        for (int c = from; c < text_end; ++c) {
            Cell& cell = at(c, row);
            append_shown(out_, cell.byte, cell.origin, utf8_);
            cell.dirty = false;
        }
        if (text_end < end) out_ += "\x1b[K";
        for (int c = text_end; c < end; ++c) at(c, row).dirty = false;
    }

    void drop_pending() {
        for (Cell& cell : cells_) cell.dirty = false;
        for (int& f : first_) f = 0;
        for (int& l : last_) l = 0;
        any_ = false;
    }

    int columns_;
    int rows_;
    std::string& out_;
    bool utf8_;
    std::vector<Cell> cells_;
    std::vector<int> first_;  // per row: first and last pending column, 0 when none
    std::vector<int> last_;
    bool any_ = false;
};

// How long a terminal may take to report its cursor: a local one answers in
// well under a millisecond, one across a slow remote link in some tens.
constexpr int report_timeout_ms = 400;

// Between two explicit flushes the display is sent at this pace, so that it
// moves while a long scan runs without costing a write per label.
constexpr long refresh_interval_ns = 40'000'000;

// Read at every change of the display, so the cheapest clock there is; its
// few milliseconds of grain are plenty here.
long monotonic_ns() {
#ifdef CLOCK_MONOTONIC_COARSE
    constexpr clockid_t clock = CLOCK_MONOTONIC_COARSE;
#else
    constexpr clockid_t clock = CLOCK_MONOTONIC;
#endif
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<long>(now.tv_sec) * 1'000'000'000L + now.tv_nsec;
}

// Parses a cursor position report "ESC [ row ; column R" out of `input`.
bool find_report(const std::string& input, int& column, int& row) {
    for (size_t start = input.find("\x1b["); start != std::string::npos; start = input.find("\x1b[", start + 1)) {
        size_t i = start + 2;
        long values[2] = {0, 0};
        bool ok = true;
        for (int v = 0; v < 2 && ok; ++v) {
            const size_t digits_from = i;
            while (i < input.size() && input[i] >= '0' && input[i] <= '9' && values[v] < 100000)
                values[v] = values[v] * 10 + (input[i++] - '0');
            ok = i > digits_from && i < input.size() && input[i] == (v == 0 ? ';' : 'R');
            ++i;
        }
        if (ok) {
            row = static_cast<int>(values[0]);
            column = static_cast<int>(values[1]);
            return true;
        }
    }
    return false;
}

// A terminal driven with a few VT100 sequences (CUP, ED, EL, and a line feed
// on the bottom row to scroll), written to the controlling terminal so that
// redirecting stdout leaves the display on the screen. The window rules wrap
// at once past the right edge while a terminal holds the wrap back until the
// next glyph; the backend never relies on that held-back state: runs of cells
// are positioned, and a stream's text gets an explicit CR LF at each wrap.
class AnsiTerminal : public ConsoleBackend {
public:
    AnsiTerminal(int fd, int columns, int rows)
        : fd_(fd), utf8_(utf8_locale()), cells_(columns, rows, out_, utf8_), model_(cells_, columns, rows) {
        // Standard streams on this very terminal (not another one) share its
        // screen; tcgetsid() succeeds only on the controlling terminal.
        for (int stream_fd : {1, 2})
            shows_[stream_fd - 1] = ::isatty(stream_fd) == 1 && ::tcgetsid(stream_fd) != -1;
    }
    ~AnsiTerminal() override { ::close(fd_); }

    void clrscr() override {
        model_.clrscr();
        out_ += "\x1b[H\x1b[2J";
        changed();
    }
    void gotoxy(word column, word row) override {
        model_.gotoxy(column, row);
        changed();
    }
    word wherey() override {
        flush();
        int column = 0;
        int row = 0;
        if (ask_cursor(column, row)) model_.place_cursor(column, row);
        return static_cast<word>(model_.cursor_row());
    }
    word rows() const override { return static_cast<word>(model_.rows()); }
    void clreol() override {
        model_.clreol();
        changed();
    }
    void write(TextView text, Origin origin) override {
        cells_.origin = origin;
        if (origin == Origin::own) {
            model_.write(text.data, text.size);
        } else {
            model_.write_glyphs(text.data, text.size);
        }
        changed();
    }
    void stream_text(TextView text, Origin origin) override {
        std::string discarded;
        show_stream(text, origin, discarded);
    }
    // The stream writes these bytes to the terminal itself; the model
    // follows them cell by cell.
    void show_stream(TextView text, Origin origin, std::string& out) override {
        cells_.echoed = true;
        cells_.origin = origin;
        for (size_t i = 0; i < text.size; ++i) {
            const char c = text[i];
            if (origin == Origin::own && (c == '\n' || c == '\r')) {
                // A text stream ends a line in CR LF, whatever the terminal's
                // own output settings.
                if (c == '\n') {
                    out += "\r\n";
                    model_.write_byte('\r');
                } else {
                    out += '\r';
                }
                model_.write_byte(c);
                continue;
            }
            append_shown(out, static_cast<unsigned char>(c), origin, utf8_);
            model_.write_glyph(c);
            if (model_.cursor_column() == 1) out += "\r\n";  // the window's wrap, now
        }
        cells_.echoed = false;
    }
    void flush() override {
        if (!changed_) return;
        cells_.send_pending();
        append_position(out_, model_.cursor_column(), model_.cursor_row());
        send(out_);
        out_.clear();
        changed_ = false;
        last_flush_ns_ = monotonic_ns();
    }
    void restore() override {
        // A report that came after its query gave up would be read by the
        // shell as typed text.
        if (late_report_possible_) ::tcflush(fd_, TCIFLUSH);
        late_report_possible_ = false;
    }
    bool shows_stream(int fd) const override { return (fd == 1 || fd == 2) && shows_[fd - 1]; }

private:
    void changed() {
        changed_ = true;
        if (monotonic_ns() - last_flush_ns_ >= refresh_interval_ns) flush();
    }

    void send(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // a terminal that went away: the display is lost, not the run
            done += static_cast<size_t>(n);
        }
    }

    // Asks the terminal where its cursor is (DSR 6). The answer is read in
    // non-canonical mode without echo, for as long as the query lasts. A
    // process in the background leaves the terminal alone: changing its
    // modes or reading it would stop the process.
    bool ask_cursor(int& column, int& row) {
        if (!answers_ || ::tcgetpgrp(fd_) != ::getpgrp()) return false;
        termios saved{};
        if (::tcgetattr(fd_, &saved) != 0) return false;
        termios raw = saved;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;

        catch_fatal_signals();
        raw_fd = fd_;
        raw_saved = saved;
        raw_active = 1;
        bool found = false;
        if (::tcsetattr(fd_, TCSANOW, &raw) == 0) {
            send("\x1b[6n");
            std::string input;
            const long deadline = monotonic_ns() + report_timeout_ms * 1'000'000L;
            while (!found) {
                const long left_ms = (deadline - monotonic_ns()) / 1'000'000L;
                if (left_ms <= 0) break;
                pollfd ready{fd_, POLLIN, 0};
                const int polled = ::poll(&ready, 1, static_cast<int>(left_ms));
                if (polled < 0 && errno == EINTR) continue;
                if (polled <= 0) break;
                char buffer[64];
                const ssize_t n = ::read(fd_, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                input.append(buffer, static_cast<size_t>(n));
                found = find_report(input, column, row);
                if (input.size() > 4096) input.erase(0, input.size() - 64);  // keys typed meanwhile
            }
        }
        ::tcsetattr(fd_, TCSANOW, &saved);
        raw_active = 0;
        if (!found) {
            answers_ = false;  // not asked again
            late_report_possible_ = true;
            return false;
        }
        return column >= 1 && column <= model_.columns() && row >= 1 && row <= model_.rows();
    }

    int fd_;
    bool utf8_;
    std::string out_;
    TerminalCells cells_;
    ScreenModel<TerminalCells> model_;
    bool shows_[2] = {false, false};
    bool changed_ = false;
    bool answers_ = true;
    bool late_report_possible_ = false;
    long last_flush_ns_ = 0;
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
// Never destroyed: the exit handlers that flush it may run after the
// destructors of statics.
ConsoleBackend* fallback = nullptr;

}  // namespace

void use_console(ConsoleBackend* backend) { chosen = backend; }

namespace {

// Apart from console(), which every stream write asks: made once.
[[gnu::noinline]] ConsoleBackend& first_fallback() {
    fallback = default_console().release();
    return *fallback;
}

}  // namespace

ConsoleBackend& console() {
    if (chosen != nullptr) return *chosen;
    if (fallback == nullptr) return first_fallback();
    return *fallback;
}

}  // namespace platform::posix

namespace platform {

// The streams' text written so far reaches the screen before the console's,
// and before a cursor query waits for the terminal.
void clrscr() {
    posix::flush_streams();
    posix::console().clrscr();
}
void gotoxy(word column, word row) {
    posix::flush_streams();
    posix::console().gotoxy(column, row);
}
word wherey() {
    posix::flush_streams();
    return posix::console().wherey();
}
word window_rows() { return posix::console().rows(); }
void clreol() {
    posix::flush_streams();
    posix::console().clreol();
}
void console_write(TextView text, Origin origin) {
    posix::flush_streams();
    posix::console().write(text, origin);
}

}  // namespace platform
