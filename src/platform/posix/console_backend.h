// How the POSIX build realises its console: a backend chosen at the first
// console operation (a terminal, or nothing at all without one), which tests
// replace with an in-memory screen.
#pragma once

#include <string>
#include <vector>

#include "platform.h"
#include "screen_model.h"

namespace platform::posix {

class ConsoleBackend {
public:
    virtual ~ConsoleBackend() = default;
    virtual void clrscr() = 0;
    virtual void gotoxy(word column, word row) = 0;
    virtual word wherey() = 0;
    virtual word rows() const = 0;  // 0 where nothing is shown
    virtual void clreol() = 0;
    // The program's own text obeys CR and LF; outside text takes one cell a
    // byte, line ends included, so that it can never move the cursor.
    virtual void write(TextView text, Origin origin) = 0;
    // Text that a standard stream has put on the same screen, as the program
    // gave it (its own characters still in code page 437).
    virtual void stream_text(TextView text, Origin origin) = 0;
    // A standard stream's text that lands on this screen: appends to `out`
    // the bytes the stream is to write, and follows them on the screen. By
    // default the locale's translation, then stream_text().
    virtual void show_stream(TextView text, Origin origin, std::string& out);
    // Sends what is gathered; called before any stream write reaches the
    // screen, and at the end.
    virtual void flush() {}
    // Puts the terminal back as it was found.
    virtual void restore() {}
    // Whether the standard stream with this descriptor shows on this screen.
    virtual bool shows_stream(int fd) const = 0;
};

// Replaces the console for the rest of the run; null goes back to the
// default choice.
void use_console(ConsoleBackend* backend);
ConsoleBackend& console();

// Rows of cells holding raw code page 437 bytes.
class MemoryCells {
public:
    MemoryCells(int columns, int rows);
    void put(int column, int row, char byte);
    void blank(int column, int row, int count);
    void scroll_up();
    void blank_all();
    const std::string& row(int row) const { return rows_[static_cast<size_t>(row - 1)]; }

private:
    int columns_;
    std::vector<std::string> rows_;
};

// The console as a window in memory, through which the standard streams can
// also be passed, as they share the screen with it.
class MemoryScreen : public ConsoleBackend {
public:
    // The standard streams land on the screen unless they are said to go
    // elsewhere (redirected).
    MemoryScreen(int columns, int rows, bool shows_out = true, bool shows_err = true);

    void clrscr() override { model_.clrscr(); }
    void gotoxy(word column, word row) override { model_.gotoxy(column, row); }
    word wherey() override { return static_cast<word>(model_.cursor_row()); }
    word rows() const override { return static_cast<word>(model_.rows()); }
    void clreol() override { model_.clreol(); }
    // Outside text shows every byte as a glyph, line ends included, as a
    // terminal shows it.
    void write(TextView text, Origin origin) override {
        if (origin == Origin::own) {
            model_.write(text.data, text.size);
        } else {
            model_.write_glyphs(text.data, text.size);
        }
    }
    // The program's own text, for tests.
    void write(const char* bytes, size_t count) { model_.write(bytes, count); }
    void stream_text(TextView text, Origin origin) override {
        if (origin == Origin::own) {
            model_.write_stream(text.data, text.size);
        } else {
            model_.write_glyphs(text.data, text.size);
        }
    }
    bool shows_stream(int fd) const override { return fd == 1 ? shows_out_ : shows_err_; }

    const ScreenModel<MemoryCells>& model() const { return model_; }
    const std::string& row(int row) const { return cells_.row(row); }
    // Every row, each glyph in UTF-8, trailing blanks kept, rows ended by LF.
    std::string render_utf8() const;

private:
    MemoryCells cells_;
    ScreenModel<MemoryCells> model_;
    bool shows_out_;
    bool shows_err_;
};

}  // namespace platform::posix
