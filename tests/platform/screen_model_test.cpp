/*
 * Drives small in-memory screens through writes, cursor moves and clears, then reads back rows and
 * cursor to pin down the wrapping and scrolling rules. Each test builds its own screen, so no
 * state passes between them. Columns and rows count from 1, and a row comes back padded with
 * blanks to the full width.
 */
#include "console_backend.h"

#include <gtest/gtest.h>

namespace {

using platform::posix::MemoryScreen;

std::string trimmed(const MemoryScreen& screen, int row) {
    std::string text = screen.row(row);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

TEST(ScreenModel, PositionsOutsideTheWindowMoveNothing) {
    MemoryScreen screen(10, 4);
    screen.gotoxy(3, 2);
    // On a 10 by 4 window, 0 and 11 lie just outside the columns, 0 and 5 just outside the rows.
    for (auto [column, row] : {std::pair{0, 1}, {1, 0}, {11, 1}, {1, 5}, {-1, -1}}) {
        screen.gotoxy(column, row);
        EXPECT_EQ(screen.model().cursor_column(), 3);
        EXPECT_EQ(screen.wherey(), 2);
    }
    screen.write(platform::TextView("x", 1), platform::Origin::own);
    EXPECT_EQ(trimmed(screen, 2), "  x");
}

TEST(ScreenModel, CarriageReturnAndLineFeed) {
    MemoryScreen screen(10, 4);
    screen.write(platform::TextView("ab\ncd\r\nef", 9), platform::Origin::own);
    EXPECT_EQ(trimmed(screen, 1), "ab");
    EXPECT_EQ(trimmed(screen, 2), "  cd");  // a line feed keeps the column
    EXPECT_EQ(trimmed(screen, 3), "ef");
}

TEST(ScreenModel, WrapsAtTheRightEdgeAndScrollsAtTheBottom) {
    MemoryScreen screen(4, 3);
    // Eight characters fill two rows of four; the wrap comes with the eighth, not with a ninth, so
    // the cursor is already at column 1 of row 3.
    screen.write(platform::TextView("abcdefgh", 8), platform::Origin::own);
    EXPECT_EQ(screen.row(1), "abcd");
    EXPECT_EQ(screen.row(2), "efgh");
    EXPECT_EQ(screen.model().cursor_column(), 1);
    EXPECT_EQ(screen.wherey(), 3);
    screen.write(platform::TextView("ijkl", 4), platform::Origin::own);  // the last cell of the bottom row scrolls at once
    EXPECT_EQ(screen.row(1), "efgh");
    EXPECT_EQ(screen.row(2), "ijkl");
    EXPECT_EQ(screen.row(3), "    ");
    EXPECT_EQ(screen.wherey(), 3);
}

TEST(ScreenModel, LineEndOnTheBottomRowScrollsOneRow) {
    MemoryScreen screen(10, 3);
    screen.gotoxy(1, 3);
    screen.write(platform::TextView("last\r\n", 6), platform::Origin::own);
    EXPECT_EQ(trimmed(screen, 2), "last");
    EXPECT_EQ(trimmed(screen, 3), "");
    EXPECT_EQ(screen.wherey(), 3);
}

TEST(ScreenModel, ClearToEndOfLineAndWholeScreen) {
    MemoryScreen screen(6, 2);
    // Filling row 1 wraps the cursor to row 2, so it must be moved back before clearing.
    screen.write(platform::TextView("abcdef", 6), platform::Origin::own);
    screen.gotoxy(3, 1);
    screen.clreol();
    EXPECT_EQ(screen.row(1), "ab    ");
    EXPECT_EQ(screen.model().cursor_column(), 3);
    screen.clrscr();
    EXPECT_EQ(screen.row(1), "      ");
    EXPECT_EQ(screen.wherey(), 1);
}

TEST(ScreenModel, StreamTextEndsLinesWithCarriageReturn) {
    MemoryScreen screen(10, 3);
    screen.gotoxy(5, 1);
    // The line feed returns to column 1 here; through write, "cd" would start at column 7.
    screen.stream_text("ab\ncd", platform::Origin::own);
    EXPECT_EQ(trimmed(screen, 1), "    ab");
    EXPECT_EQ(trimmed(screen, 2), "cd");
}

}  // namespace
