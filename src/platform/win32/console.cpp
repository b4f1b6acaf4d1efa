// The console over the screen buffer (CONOUT$), whether or not the standard
// streams are redirected, as the DOS build uses the screen. Positions are
// counted in the window; every operation starts from the console's cursor,
// which the standard streams move too, and leaves it where it ended.
#include "cp437.h"
#include "internal.h"
#include "screen_model.h"

namespace platform::win32 {
namespace {

struct Console {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool present = false;
    WORD attribute = 0x07;
    int columns = 80;
    int rows = 25;
};

// The window's size and the attribute under the cursor are those at start;
// the attribute loses bit 7 and is 7 where it cannot be read.
Console open_console() {
    Console c;
    c.handle = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (c.handle == INVALID_HANDLE_VALUE || !::GetConsoleScreenBufferInfo(c.handle, &info)) return c;
    c.columns = info.srWindow.Right - info.srWindow.Left + 1;
    c.rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    if (c.columns < 1 || c.rows < 1) return c;
    WORD under_cursor = 0;
    DWORD read = 0;
    if (::ReadConsoleOutputAttribute(c.handle, &under_cursor, 1, info.dwCursorPosition, &read) && read == 1) {
        c.attribute = static_cast<WORD>(under_cursor & 0x7F);
    }
    c.present = true;
    return c;
}

Console& console() {
    static Console c = open_console();
    return c;
}

// The window's cells in the screen buffer. Consecutive cells of one row are
// gathered and written in one call: the progress display writes labels of
// many cells, thousands of times.
class BufferCells {
public:
    BufferCells(const Console& c, SHORT left, SHORT top) : c_(c), left_(left), top_(top) {}
    ~BufferCells() { flush(); }

    void put(int column, int row, char byte) {
        if (length_ > 0 && (row != row_ || column != column_ + length_ || length_ == run_max)) flush();
        if (length_ == 0) {
            column_ = column;
            row_ = row;
        }
        run_[length_++] = static_cast<wchar_t>(cp437::unicode[static_cast<unsigned char>(byte)]);
    }

    void blank(int column, int row, int count) {
        flush();
        if (count <= 0) return;
        DWORD done = 0;
        ::FillConsoleOutputCharacterW(c_.handle, L' ', static_cast<DWORD>(count), at(column, row), &done);
        ::FillConsoleOutputAttribute(c_.handle, c_.attribute, static_cast<DWORD>(count), at(column, row), &done);
    }

    // Rows 2 to the last move up by one and the last is filled blank. (The
    // whole window moved to a row above it would be the same, but a
    // destination outside the buffer is refused by some consoles.)
    void scroll_up() {
        flush();
        const SHORT right = static_cast<SHORT>(left_ + c_.columns - 1);
        const SHORT bottom = static_cast<SHORT>(top_ + c_.rows - 1);
        CHAR_INFO fill;
        fill.Char.UnicodeChar = L' ';
        fill.Attributes = c_.attribute;
        if (c_.rows == 1) {
            blank(1, 1, c_.columns);
            return;
        }
        const SMALL_RECT below_top{left_, static_cast<SHORT>(top_ + 1), right, bottom};
        const SMALL_RECT window{left_, top_, right, bottom};
        ::ScrollConsoleScreenBufferW(c_.handle, &below_top, &window, COORD{left_, top_}, &fill);
    }

    void blank_all() {
        for (int row = 1; row <= c_.rows; ++row) blank(1, row, c_.columns);
    }

    void flush() {
        if (length_ == 0) return;
        DWORD done = 0;
        const COORD where = at(column_, row_);
        ::WriteConsoleOutputCharacterW(c_.handle, run_, static_cast<DWORD>(length_), where, &done);
        ::FillConsoleOutputAttribute(c_.handle, c_.attribute, static_cast<DWORD>(length_), where, &done);
        length_ = 0;
    }

private:
    COORD at(int column, int row) const {
        return COORD{static_cast<SHORT>(left_ + column - 1), static_cast<SHORT>(top_ + row - 1)};
    }

    static constexpr int run_max = 256;
    const Console& c_;
    SHORT left_, top_;
    wchar_t run_[run_max];
    int length_ = 0;
    int column_ = 0, row_ = 0;
};

template <class Operation>
void on_screen(Operation operation) {
    const Console& c = console();
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!c.present || !::GetConsoleScreenBufferInfo(c.handle, &info)) return;
    const SHORT left = info.srWindow.Left, top = info.srWindow.Top;
    BufferCells cells(c, left, top);
    ScreenModel<BufferCells> screen(cells, c.columns, c.rows);
    screen.place_cursor(info.dwCursorPosition.X - left + 1, info.dwCursorPosition.Y - top + 1);
    operation(screen);
    cells.flush();
    ::SetConsoleCursorPosition(c.handle, COORD{static_cast<SHORT>(left + screen.cursor_column() - 1),
                                               static_cast<SHORT>(top + screen.cursor_row() - 1)});
}

}  // namespace

bool console_present() { return console().present; }

bool is_console_handle(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

void write_console_stream(HANDLE handle, TextView text, Origin origin) {
    std::wstring wide;
    wide.reserve(text.size + 8);
    for (size_t i = 0; i < text.size; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (origin == Origin::own && byte == '\n') {
            wide += L"\r\n";
        } else if (origin == Origin::own && byte == '\r') {
            wide += L'\r';
        } else {
            wide += static_cast<wchar_t>(cp437::unicode[byte]);
        }
    }
    size_t done = 0;
    while (done < wide.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(wide.size() - done < 8192 ? wide.size() - done : 8192);
        if (!::WriteConsoleW(handle, wide.data() + done, chunk, &written, nullptr) || written == 0) return;
        done += written;
    }
}

}  // namespace platform::win32

namespace platform {

void clrscr() {
    win32::on_screen([](auto& screen) { screen.clrscr(); });
}

void gotoxy(word column, word row) {
    win32::on_screen([=](auto& screen) { screen.gotoxy(column, row); });
}

word wherey() {
    const win32::Console& c = win32::console();
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!c.present || !::GetConsoleScreenBufferInfo(c.handle, &info)) return 0;
    return static_cast<word>(info.dwCursorPosition.Y - info.srWindow.Top + 1);
}

word window_rows() {
    const win32::Console& c = win32::console();
    return c.present ? static_cast<word>(c.rows) : 0;
}

void clreol() {
    win32::on_screen([](auto& screen) { screen.clreol(); });
}

// Outside text takes one cell a byte, line ends included, so that it can
// never move the cursor; every byte shows as its code page 437 glyph.
void console_write(TextView text, Origin origin) {
    win32::on_screen([=](auto& screen) {
        if (origin == Origin::own) {
            screen.write(text.data, text.size);
        } else {
            screen.write_glyphs(text.data, text.size);
        }
    });
}

}  // namespace platform
