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
    virtual void clreol() = 0;
    virtual void write(TextView text, Origin origin) = 0;
    // Text that a standard stream has put on the same screen, as the program
    // gave it (its own characters still in code page 437).
    virtual void stream_text(TextView text, Origin origin) = 0;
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
    void clreol() override { model_.clreol(); }
    void write(TextView text, Origin) override { model_.write(text.data, text.size); }
    void stream_text(TextView text, Origin) override { model_.write_stream(text.data, text.size); }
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
