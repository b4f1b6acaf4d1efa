// Helpers for the tests that run the built program on a terminal: fixture
// folders, child processes, tmux sessions, and screens read back as cells.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support.h"

namespace terminal_testing {

namespace fs = std::filesystem;

// A screen as rows of cells (one code point each) and a 1-based cursor.
struct Screen {
    int columns = 0;
    std::vector<std::u32string> rows;
    int cursor_column = 0;
    int cursor_row = 0;
    int status = -1;  // the run's exit status, where known

    std::string row_utf8(int row) const;  // 1-based, trailing blanks dropped
};

// Where two screens differ, cell by cell, in words; empty when they agree.
std::string differences(const Screen& expected, const Screen& actual);

std::u32string decode_utf8(const std::string& text);
std::string encode_utf8(const std::u32string& text);

// The shared scratch folder, with file helpers by name.
class TempDir : public testing_support::TempDir {
public:
    void write(const std::string& name, const std::string& bytes) const {
        testing_support::write_bytes(path() / name, bytes);
    }
    std::string read(const std::string& name) const { return testing_support::read_bytes(path() / name); }
    bool exists(const std::string& name) const { return fs::exists(path() / name); }
};

struct ProcessResult {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out;
};

// Runs a program with the given arguments, in `cwd`, stdin from /dev/null,
// stdout captured (stderr too when asked); `env` entries are set ("NAME=VALUE")
// or removed ("NAME").
ProcessResult run_program(const std::vector<std::string>& args, const fs::path& cwd,
                          const std::vector<std::string>& env = {}, bool with_stderr = false);

// The in-memory screen of a run: the screen harness with the same arguments.
Screen memory_screen(const fs::path& cwd, int columns, int rows, const std::vector<std::string>& program_args,
                     bool out_elsewhere = false, bool err_elsewhere = false);

// Reads a screen file of the harness: rows of UTF-8, then "cursor C R".
Screen parse_screen_file(const std::string& text, int columns);

bool have_tmux();

// A tmux server of the test's own (its own socket), with one detached session
// of the given size that runs `command` through sh in `cwd`. The command's
// exit status is kept; the pane stays until the server goes.
class TmuxRun {
public:
    TmuxRun(const fs::path& cwd, int columns, int rows, const std::string& command,
            const std::map<std::string, std::string>& env);
    ~TmuxRun();
    TmuxRun(const TmuxRun&) = delete;
    TmuxRun& operator=(const TmuxRun&) = delete;

    bool finished() const { return finished_; }  // false: the run timed out
    int status() const { return status_; }
    const Screen& screen() const { return screen_; }
    // Terminal settings before and after the program (stty -g).
    const std::string& stty_before() const { return stty_before_; }
    const std::string& stty_after() const { return stty_after_; }
    // The pane with its attributes as escape sequences (capture-pane -e).
    std::string capture_with_attributes() const;
    std::string format(const std::string& what) const;  // display -p

private:
    std::vector<std::string> tmux(const std::vector<std::string>& args) const;
    std::string tmux_output(const std::vector<std::string>& args) const;
    Screen capture() const;

    std::string socket_;
    fs::path cwd_;
    int columns_;
    bool finished_ = false;
    int status_ = -1;
    std::string stty_before_, stty_after_;
    Screen screen_;
};

std::string pelvan_binary();
std::string screen_binary();

// Fixtures: the worked example of the scan (a list of day 115) and its
// control file.
std::string worked_example_list();
std::string worked_example_control();

// A list of region 10 with `nets` nets of one node each, and the control file
// that takes every one of them: more added marks than rows.
std::string many_nets_list(int nets);
std::string many_nets_control(int nets);

}  // namespace terminal_testing
