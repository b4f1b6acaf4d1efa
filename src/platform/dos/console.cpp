// The console over the BIOS video services and the text screen memory, and
// the standard streams over DOS handles 1 and 2.
#include "platform/platform.h"
#include "platform/screen_model.h"

#include "dos_calls.h"
#include "dos_runtime.h"

namespace {

constexpr int screen_rows = 25;

struct Video {
    uint16_t segment = 0xB800;
    uint16_t page_offset = 0;  // start of the active page in screen memory
    uint8_t page = 0;
    uint8_t attribute = 0x07;
    int columns = 80;
};

Video video;

struct Cursor {
    int column, row;  // counted from 1
};

Cursor read_cursor() {
    dos::Regs r;
    r.ax = 0x0300;
    r.bx = static_cast<uint16_t>(video.page << 8);
    dos::int10(r);
    return {(r.dx & 0xFF) + 1, (r.dx >> 8) + 1};
}

void set_cursor(int column, int row) {
    dos::Regs r;
    r.ax = 0x0200;
    r.bx = static_cast<uint16_t>(video.page << 8);
    r.dx = static_cast<uint16_t>(((row - 1) << 8) | (column - 1));
    dos::int10(r);
}

// BIOS scroll up of a window by `lines` rows; 0 blanks the whole window.
void scroll_window(int lines, int top, int left, int bottom, int right) {
    dos::Regs r;
    r.ax = static_cast<uint16_t>(0x0600 | lines);
    r.bx = static_cast<uint16_t>(video.attribute << 8);
    r.cx = static_cast<uint16_t>(((top - 1) << 8) | (left - 1));
    r.dx = static_cast<uint16_t>(((bottom - 1) << 8) | (right - 1));
    dos::int10(r);
}

struct VideoCells {
    void put(int column, int row, char byte) {
        const uint16_t cell = static_cast<uint16_t>((video.attribute << 8) | static_cast<unsigned char>(byte));
        dos::far_write16(video.segment, offset(column, row), cell);
    }
    void blank(int column, int row, int count) {
        if (count > 0) scroll_window(0, row, column, row, column + count - 1);
    }
    void scroll_up() { scroll_window(1, 1, 1, screen_rows, video.columns); }
    void blank_all() { scroll_window(0, 1, 1, screen_rows, video.columns); }

    static uint16_t offset(int column, int row) {
        return static_cast<uint16_t>(video.page_offset + 2 * ((row - 1) * video.columns + (column - 1)));
    }
};

// Every operation starts from the BIOS cursor, since DOS moves it when the
// streams write to the screen, and leaves the BIOS cursor where it ended.
template <class Operation>
void on_screen(Operation operation) {
    VideoCells cells;
    ScreenModel<VideoCells> screen(cells, video.columns, screen_rows);
    const Cursor at = read_cursor();
    screen.place_cursor(at.column, at.row);
    operation(screen);
    set_cursor(screen.cursor_column(), screen.cursor_row());
}

void write_handle(uint16_t handle, const char* bytes, size_t count) {
    dos::Regs r;
    r.ax = 0x4000;
    r.bx = handle;
    r.cx = static_cast<uint16_t>(count);
    r.dx = dos::offset_of(bytes);
    dos::int21(r);  // the program does not test these writes
}

// A standard stream is unbuffered on a character device such as the
// console, so that its text is on the screen before the next console
// operation; elsewhere it gathers 256 bytes a write. Text of one stream
// goes out before the other's is taken, so that both keep their order in
// one file; so one buffer serves both.
struct StreamKind {
    bool checked;
    bool buffered;
};

StreamKind stream_kinds[2];  // handles 1 and 2

bool is_buffered(uint16_t handle) {
    StreamKind& kind = stream_kinds[handle - 1];
    if (!kind.checked) {
        dos::Regs r;
        r.ax = 0x4400;  // device information
        r.bx = handle;
        kind.buffered = dos::int21(r) || (r.dx & 0x80) == 0;
        kind.checked = true;
    }
    return kind.buffered;
}

struct PendingText {
    uint16_t handle;  // whose text it is
    uint16_t used;
    char buffer[256];

    void flush() {
        if (used > 0) write_handle(handle, buffer, used);
        used = 0;
    }

    void put(char c) {
        if (used == sizeof buffer) flush();
        buffer[used++] = c;
    }
};

PendingText pending_text;

}  // namespace

namespace dos {

void console_init() {
    Regs r;
    r.ax = 0x0F00;
    int10(r);
    video.columns = r.ax >> 8;
    if (video.columns == 0) video.columns = 80;
    video.page = static_cast<uint8_t>(r.bx >> 8);
    video.segment = (r.ax & 0xFF) == 7 ? 0xB000 : 0xB800;
    video.page_offset = far_read16(0x0040, 0x004E);

    r = Regs();
    r.ax = 0x0800;
    r.bx = static_cast<uint16_t>(video.page << 8);
    int10(r);
    video.attribute = static_cast<uint8_t>((r.ax >> 8) & 0x7F);
}

void flush_streams() { pending_text.flush(); }

void write_error(const char* text) {
    size_t n = 0;
    while (text[n] != '\0') ++n;
    write_handle(2, text, n);
}

#ifdef PELVAN_DOS_SCREEN_DUMP
// The test build leaves a copy of the window's cells, character and
// attribute bytes as in screen memory, in SCREEN.DMP. It is written a row
// at a time, so that the test build needs no more memory than the program.
void before_exit() {
    const int columns = video.columns < 80 ? video.columns : 80;
    static const char name[] = "SCREEN.DMP";
    Regs r;
    r.ax = 0x3C00;
    r.dx = offset_of(name);
    if (int21(r)) return;
    const uint16_t handle = r.ax;
    for (int row = 1; row <= screen_rows; ++row) {
        uint16_t cells[80];
        for (int column = 1; column <= 80; ++column)
            cells[column - 1] = column <= columns ? far_read16(video.segment, VideoCells::offset(column, row)) : 0;
        write_handle(handle, reinterpret_cast<const char*>(cells), sizeof cells);
    }
    r = Regs();
    r.ax = 0x3E00;
    r.bx = handle;
    int21(r);
}
#else
void before_exit() {}
#endif

}  // namespace dos

namespace platform {

#ifdef PELVAN_DOS_STUB
// The DOS part of the 32-bit program leaves the screen as it finds it: the
// clearing and the move to the top-left corner before the banner are left
// out, so that the banner begins where the cursor stands.
namespace {
bool homing_skipped = false;
}  // namespace

void clrscr() { homing_skipped = true; }

void gotoxy(word column, word row) {
    const bool homing = homing_skipped && column == 1 && row == 1;
    homing_skipped = false;
    if (!homing) on_screen([=](auto& screen) { screen.gotoxy(column, row); });
}
#else
void clrscr() {
    on_screen([](auto& screen) { screen.clrscr(); });
}

void gotoxy(word column, word row) {
    on_screen([=](auto& screen) { screen.gotoxy(column, row); });
}
#endif

word wherey() { return static_cast<word>(read_cursor().row); }

word window_rows() { return screen_rows; }

void clreol() {
    on_screen([](auto& screen) { screen.clreol(); });
}

void console_write(TextView text, Origin) {
    on_screen([=](auto& screen) { screen.write(text.data, text.size); });
}

// Code page 437 is the screen's own character set, so both origins go out
// as they are.
void stream_write(Stream stream, TextView text, Origin) {
    const uint16_t handle = stream == Stream::err ? 2 : 1;
    if (pending_text.handle != handle) pending_text.flush();
    if (is_buffered(handle)) {
        pending_text.handle = handle;
        for (size_t i = 0; i < text.size; ++i) {
            if (text[i] == '\n') pending_text.put('\r');
            pending_text.put(text[i]);
        }
        return;
    }
    char chunk[130];
    size_t used = 0;
    for (size_t i = 0; i < text.size; ++i) {
        if (used + 2 > sizeof chunk) {
            write_handle(handle, chunk, used);
            used = 0;
        }
        if (text[i] == '\n') chunk[used++] = '\r';
        chunk[used++] = text[i];
    }
    if (used > 0) write_handle(handle, chunk, used);
}

// Line ends become CR LF on the way out: every text takes stream_write.
char* stream_room(Stream, size_t) { return nullptr; }
void stream_taken(Stream, size_t) {}

TextView mode_name() { return "DOS"; }

}  // namespace platform
