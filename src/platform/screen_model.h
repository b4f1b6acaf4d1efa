// The rules of the text window that every console follows: one cursor,
// positions counted from 1, writes that wrap at the right edge and scroll at
// the bottom. The cells themselves live wherever the platform keeps them
// (screen memory, an array, a terminal); `Cells` provides:
//   void put(int column, int row, char byte);
//   void blank(int column, int row, int count);   // cells of one row
//   void scroll_up();                              // new bottom row blank
//   void blank_all();
// Freestanding: no library beyond the language.
#pragma once

template <class Cells>
class ScreenModel {
public:
    ScreenModel(Cells& cells, int columns, int rows) : cells_(cells), columns_(columns), rows_(rows) {}

    int columns() const { return columns_; }
    int rows() const { return rows_; }
    int cursor_column() const { return column_; }
    int cursor_row() const { return row_; }

    void clrscr() {
        cells_.blank_all();
        column_ = 1;
        row_ = 1;
    }

    // A position outside the window leaves the cursor where it is.
    void gotoxy(long column, long row) {
        if (column < 1 || column > columns_ || row < 1 || row > rows_) return;
        column_ = static_cast<int>(column);
        row_ = static_cast<int>(row);
    }

    // Lets a backend that learnt the cursor elsewhere (a terminal's report)
    // correct the model.
    void place_cursor(int column, int row) { gotoxy(column, row); }

    void clreol() { cells_.blank(column_, row_, columns_ - column_ + 1); }

    void write(const char* bytes, unsigned long count) {
        for (unsigned long i = 0; i < count; ++i) write_byte(bytes[i]);
    }

    void write_byte(char c) {
        if (c == '\r') {
            column_ = 1;
        } else if (c == '\n') {
            line_feed();
        } else {
            write_glyph(c);
        }
    }

    // Every byte takes a cell, line ends included: how outside text (values
    // read from files) is shown, so that it can never move the cursor.
    void write_glyphs(const char* bytes, unsigned long count) {
        for (unsigned long i = 0; i < count; ++i) write_glyph(bytes[i]);
    }

    void write_glyph(char c) {
        cells_.put(column_, row_, c);
        if (++column_ > columns_) {
            column_ = 1;
            line_feed();
        }
    }

    // A text stream on the console: a line feed goes out as CR LF.
    void write_stream(const char* bytes, unsigned long count) {
        for (unsigned long i = 0; i < count; ++i) {
            if (bytes[i] == '\n') write_byte('\r');
            write_byte(bytes[i]);
        }
    }

private:
    void line_feed() {
        if (row_ < rows_) {
            ++row_;
        } else {
            cells_.scroll_up();
        }
    }

    Cells& cells_;
    int columns_;
    int rows_;
    int column_ = 1;
    int row_ = 1;
};
