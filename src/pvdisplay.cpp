#include "pvdisplay.h"

#include "output.h"

namespace {

// The row of the progress display: once the display has reached the bottom
// of the window it stays on the last row, and each added mark scrolls the
// window up by one line instead of moving the display past it.
platform::word display_row() {
    const platform::word rows = platform::window_rows();
    if (rows > 0 && y > rows) y = rows;
    return y;
}

// Where no console is shown the labels are not put together at all: a run
// passes tens of thousands of them.
bool display_shown() { return platform::window_rows() > 0; }

}  // namespace

void region_label(TextView num) {
    if (!display_shown()) return;
    platform::gotoxy(3, display_row());
    cprintf("Region %4s                        ", num);
}

void net_label(TextView num) {
    if (!display_shown()) return;
    platform::gotoxy(15, display_row());
    cprintf("Net %4s", num);
}

// On the last row its line feed scrolls the window, and the display stays there.
void added_mark() {
    if (display_shown()) {
        platform::gotoxy(25, display_row());
        cprintf("- Added\r\n");
    }
    ++y;
    display_row();
}
