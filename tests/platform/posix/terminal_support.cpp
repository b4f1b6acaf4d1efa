/*
 * Runs programs and turns what they show into Screen values that tests can compare. A screen comes
 * either from a helper program that writes it to a file or from a tmux session whose pane is
 * captured; both texts go through the same parser, so they compare cell by cell. Everything
 * outside is started through one fork-and-exec function, and the tmux side passes its results
 * through small files in the working directory. Sample lists and matching control files for the
 * tests are built at the end.
 */
#include "terminal_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace terminal_testing {

namespace {

// A file that is missing or cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

}  // namespace

std::string pelvan_binary() { return PELVAN_BINARY; }
std::string screen_binary() { return PELVAN_SCREEN_BINARY; }

std::u32string decode_utf8(const std::string& text) {
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The first byte tells how many more follow; -1 marks a continuation byte with no start.
        // For E2 94 80 two follow, the mask 0x3F >> 2 keeps 2 of the first byte, and six bits from
        // each of the others make U+2500.
        int extra = b < 0x80 ? 0 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
        // A stray byte or a sequence cut off by the end of the text becomes one replacement
        // character, and decoding goes on at the very next byte.
        if (extra < 0 || i + static_cast<size_t>(extra) >= text.size()) {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        char32_t c = extra == 0 ? b : (b & (0x3F >> extra));
        for (int k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out += c;
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

// The reverse of decode_utf8: U+2500 is below 0x10000 and so takes three bytes, E2 94 80.
std::string encode_utf8(const std::u32string& text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Rows count from 1, and at() throws for a row outside the screen, 0 included. Blanks at the end
// are dropped.
std::string Screen::row_utf8(int row) const {
    std::u32string cells = rows.at(static_cast<size_t>(row - 1));
    while (!cells.empty() && cells.back() == U' ') cells.pop_back();
    return encode_utf8(cells);
}

// An empty result means the screens agree in rows and cursor; the exit status is not compared. A
// shorter row counts as filled up with blanks.
std::string differences(const Screen& expected, const Screen& actual) {
    std::ostringstream out;
    if (expected.rows.size() != actual.rows.size())
        out << "rows: " << expected.rows.size() << " expected, " << actual.rows.size() << " shown\n";
    const size_t rows = std::min(expected.rows.size(), actual.rows.size());
    for (size_t r = 0; r < rows; ++r) {
        const std::u32string& e = expected.rows[r];
        const std::u32string& a = actual.rows[r];
        for (size_t c = 0; c < std::max(e.size(), a.size()); ++c) {
            const char32_t ec = c < e.size() ? e[c] : U' ';
            const char32_t ac = c < a.size() ? a[c] : U' ';
            if (ec != ac) {
                // std::hex stays in force on the stream, so std::dec must follow before the next
                // row number or the cursor is printed.
                out << "row " << r + 1 << " column " << c + 1 << ": expected U+" << std::hex
                    << static_cast<unsigned long>(ec) << ", shown U+" << static_cast<unsigned long>(ac) << std::dec
                    << "\n  expected |" << expected.row_utf8(static_cast<int>(r + 1)) << "|\n  shown    |"
                    << actual.row_utf8(static_cast<int>(r + 1)) << "|\n";
                // Only the first difference of a row is told, since the whole row is printed with
                // it.
                break;
            }
        }
    }
    if (expected.cursor_column != actual.cursor_column || expected.cursor_row != actual.cursor_row)
        out << "cursor: expected " << expected.cursor_column << "," << expected.cursor_row << ", shown "
            << actual.cursor_column << "," << actual.cursor_row << "\n";
    return out.str();
}

// Runs args[0], looked up on PATH, in cwd and waits for it to end. Standard output is collected,
// with standard error mixed in if asked for; otherwise standard error goes where the caller's
// does.
ProcessResult run_program(const std::vector<std::string>& args, const fs::path& cwd,
                          const std::vector<std::string>& env, bool with_stderr) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[1], 1);
        if (with_stderr) ::dup2(pipe_fds[1], 2);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        // With no input to wait for, a program that reads standard input gets end of file at once.
        const int null_fd = ::open("/dev/null", O_RDONLY);
        ::dup2(null_fd, 0);
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        // "NAME=value" sets a variable and a bare "NAME" removes it; the rest of the environment
        // is inherited.
        for (const std::string& e : env) {
            const size_t eq = e.find('=');
            if (eq == std::string::npos) {
                ::unsetenv(e.c_str());
            } else {
                ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
            }
        }
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    ProcessResult result;
    char buffer[4096];
    // The pipe is emptied before the wait: a child with more output than the pipe holds would
    // otherwise block and never end. End of file comes only when no process holds the write end,
    // which is why the parent has closed its own copy.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        result.out.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal gives -1, which no normal exit can.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

Screen parse_screen_file(const std::string& text, int columns) {
    Screen screen;
    screen.columns = columns;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // "cursor 5 3" puts the cursor at column 5 of row 3; it adds no row.
        if (line.rfind("cursor ", 0) == 0) {
            std::istringstream numbers(line.substr(7));
            numbers >> screen.cursor_column >> screen.cursor_row;
            continue;
        }
        std::u32string cells = decode_utf8(line);
        // Each row gets exactly `columns` cells, because the text may leave out blanks at the end.
        cells.resize(static_cast<size_t>(columns), U' ');
        screen.rows.push_back(cells);
    }
    return screen;
}

// The helper is given the file's path and the program's arguments, and the screen is read from
// that file once it has ended. Its printed output is dropped; its exit status goes into the
// screen.
Screen memory_screen(const fs::path& cwd, int columns, int rows, const std::vector<std::string>& program_args,
                     bool out_elsewhere, bool err_elsewhere) {
    const fs::path file = cwd / ".memory-screen";
    std::vector<std::string> args = {screen_binary(), std::to_string(columns), std::to_string(rows), file.string()};
    if (out_elsewhere) args.push_back("--out-elsewhere");
    if (err_elsewhere) args.push_back("--err-elsewhere");
    args.push_back("--");
    args.insert(args.end(), program_args.begin(), program_args.end());
    const ProcessResult run = run_program(args, cwd, {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"}, true);
    Screen screen = parse_screen_file(read_file(file), columns);
    screen.status = run.status;
    return screen;
}

// `command` is built into the shell, hence the run through sh.
bool have_tmux() { return run_program({"sh", "-c", "command -v tmux"}, "/").status == 0; }

namespace {

// Makes one shell word of any text. A single quote cannot stand inside single quotes, so it closes
// them, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}


}  // namespace

// Does the whole run: writes a script, starts it in a detached session, waits for its status file
// and captures the settled screen. The process number in the socket name keeps test processes that
// run at once apart.
TmuxRun::TmuxRun(const fs::path& cwd, int columns, int rows, const std::string& command,
                 const std::map<std::string, std::string>& env)
    : socket_("pelvan-test-" + std::to_string(::getpid()) + "-" + cwd.filename().string()),
      cwd_(cwd),
      columns_(columns) {
    std::string script = "cd " + quoted(cwd.string()) + " || exit 99\n";
    script += "stty -g > .stty.before 2>/dev/null\n";
    script += "export LANG=C.UTF-8 LC_ALL=C.UTF-8\n";
    // An empty value removes the variable instead of setting it to nothing.
    for (const auto& [name, value] : env)
        script += value.empty() ? "unset " + name + "\n" : "export " + name + "=" + quoted(value) + "\n";
    script += command + "\n";
    // $? has to be saved straight after the command, before another one replaces it. It goes under
    // a temporary name first, as the status file is the signal the constructor waits for.
    script += "echo $? > .status.tmp\nstty -g > .stty.after 2>/dev/null\n";
    // tmux answers a cursor report only once it has drawn all that came
    // before it: when the answer is in, the screen is complete.
    script += "stty -icanon -echo min 0 time 50; printf '\\033[6n' > /dev/tty; dd bs=64 count=1 > /dev/null 2>&1\n"
              "stty \"$(cat .stty.after)\"\n";
    // The rename makes the status appear complete and only after the cursor report. The sleep
    // keeps the pane alive, as its screen would be gone with the shell.
    script += "mv .status.tmp .status\nexec sleep 600\n";
    std::ofstream(cwd / ".run.sh") << script;

    tmux({"new-session", "-d", "-x", std::to_string(columns), "-y", std::to_string(rows), "-s", "t",
          "sh " + quoted((cwd / ".run.sh").string())});
    using namespace std::chrono;
    // Without a status file after 30 seconds, finished_ is false and the screen is captured as it
    // stands.
    const auto deadline = steady_clock::now() + seconds(30);
    while (steady_clock::now() < deadline && !fs::exists(cwd / ".status")) std::this_thread::sleep_for(milliseconds(20));
    finished_ = fs::exists(cwd / ".status");
    if (finished_) status_ = std::atoi(read_file(cwd / ".status").c_str());
    stty_before_ = read_file(cwd / ".stty.before");
    stty_after_ = read_file(cwd / ".stty.after");
    // The program has ended, but tmux may not have drawn all it wrote yet:
    // read until two looks agree.
    screen_ = capture();
    // Ends at the first look equal to the one before; after 50 tries the last look is kept.
    for (int tries = 0; tries < 50; ++tries) {
        std::this_thread::sleep_for(milliseconds(40));
        Screen again = capture();
        if (again.rows == screen_.rows && again.cursor_column == screen_.cursor_column &&
            again.cursor_row == screen_.cursor_row)
            break;
        screen_ = again;
    }
    screen_.status = status_;
}

// Ends the server on this run's socket and the sleeping script with it.
TmuxRun::~TmuxRun() { tmux({"kill-server"}); }

// The run's own socket and an empty configuration keep the user's sessions and settings out of it.
// The bare TMUX removes that variable, so tests also work when started inside tmux.
std::vector<std::string> TmuxRun::tmux(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"tmux", "-L", socket_, "-f", "/dev/null"};
    all.insert(all.end(), args.begin(), args.end());
    const ProcessResult result = run_program(all, cwd_, {"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "TMUX"});
    std::vector<std::string> lines;
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string TmuxRun::tmux_output(const std::vector<std::string>& args) const {
    std::string out;
    for (const std::string& line : tmux(args)) out += line + "\n";
    return out;
}

// tmux expands the format for the session's pane; no output gives an empty string.
std::string TmuxRun::format(const std::string& what) const {
    const std::vector<std::string> lines = tmux({"display-message", "-p", "-t", "t", what});
    return lines.empty() ? std::string() : lines.front();
}

std::string TmuxRun::capture_with_attributes() const { return tmux_output({"capture-pane", "-p", "-e", "-t", "t"}); }

Screen TmuxRun::capture() const {
    Screen screen = parse_screen_file(tmux_output({"capture-pane", "-p", "-t", "t"}), columns_);
    std::istringstream cursor(format("#{cursor_x} #{cursor_y}"));
    cursor >> screen.cursor_column >> screen.cursor_row;
    ++screen.cursor_column;  // tmux counts from 0
    ++screen.cursor_row;
    return screen;
}

// Nets 102 and 103 stand under region 10, net 203 under region 11 and net 2401 under region 20, so
// each of the three selecting lines in worked_example_control points into a different region.
std::string worked_example_list() {
    return ";A list of day 115\r\n"
           ";\r\n"
           "Zone,1,Zone_1\r\n"
           ",2,Gate\r\n"
           "Region,10,Region_10\r\n"
           ",1,Indep\r\n"
           "Host,102,Net_102\r\n"
           ",1,Node\r\n"
           "Hub,100,Hub\r\n"
           "Host,103,Net_103\r\n"
           ",1,Node\r\n"
           "Region,11,Region_11\r\n"
           ",5,Indep\r\n"
           "Host,203,Net_203\r\n"
           ",1,Node\r\n"
           "Zone,2,Zone_2\r\n"
           ",2,Gate\r\n"
           "Region,20,Region_20\r\n"
           ",7,Indep\r\n"
           "Host,2401,Net_2401\r\n"
           ",1,Node\r\n";
}

std::string worked_example_control() {
    return "SOURCELIST nodelist\r\nTARGETLIST short\r\nINCLUDE_REGION 10\r\nINCL_REGN_INDP 20\r\nINCLUDE_NET 203\r\n";
}

// Nets are numbered from 101, two lines each after the three opening lines: 3 nets give 101 to 103
// in 9 lines.
std::string many_nets_list(int nets) {
    std::string list = "Zone,1,Zone_1\r\n,2,Gate\r\nRegion,10,Region_10\r\n";
    for (int n = 1; n <= nets; ++n) list += "Host," + std::to_string(100 + n) + ",Net\r\n,1,Node\r\n";
    return list;
}

// Counts from 101 as many_nets_list does, so with the same `nets` it names every net of that list.
std::string many_nets_control(int nets) {
    std::string control = "SOURCELIST nodelist\r\nTARGETLIST short\r\n";
    for (int n = 1; n <= nets; ++n) control += "INCLUDE_NET " + std::to_string(100 + n) + "\r\n";
    return control;
}

}  // namespace terminal_testing
