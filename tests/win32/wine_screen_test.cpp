// pelvan.exe in wine inside a tmux pane at 80x25, its final screen compared
// cell by cell with the in-memory screen of the same run of the Linux build.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "terminal_support.h"

namespace {

using namespace terminal_testing;

using Files = std::map<std::string, std::string>;

struct Case {
    const char* name;
    Files files;
    std::string redirect;  // shell redirections of the run in tmux
    // Must agree with redirect: it tells the in-memory run to keep standard output off its screen,
    // as the shell redirection does in tmux.
    bool out_elsewhere;
};

// Found by GoogleTest through argument-dependent lookup, so a failure shows the case's name and
// not the contents of its files.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> cases() {
    const Files worked = {{"nodelist.115", worked_example_list()}, {"pelvan.ctl", worked_example_control()}};
    return {
        {"worked_example", worked, "", false},
        {"stdout_redirected", worked, "> stdout.txt", true},
        {"more_marks_than_rows", {{"nodelist.115", many_nets_list(40)}, {"pelvan.ctl", many_nets_control(40)}}, "",
         false},
    };
}

// The Linux build's mode line as the Windows program writes it.
void as_windows(Screen& screen) {
    const std::u32string linux_mode = decode_utf8("Running in Linux 64 bit Mode");
    const std::u32string windows_mode = decode_utf8("Running in Windows 32 bit Mode");
    for (std::u32string& row : screen.rows) {
        const size_t at = row.find(linux_mode);
        if (at == std::u32string::npos) continue;
        row.replace(at, linux_mode.size(), windows_mode);
        // The Windows text is 30 characters against 28, so an 80-cell row grows to 82 and is cut
        // back to 80; otherwise the cell comparison would see a row of the wrong width.
        row.resize(static_cast<size_t>(screen.columns), U' ');
    }
}

// A quote inside the text closes the string, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class InWine : public testing::TestWithParam<Case> {};

TEST_P(InWine, ScreenMatchesTheInMemoryScreen) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed: the wine screen tests need it (apt-get install tmux)";
    // The script's exit status decides whether wine can be used, and its output becomes the reason
    // for the skip.
    const ProcessResult usable = run_program({"sh", PELVAN_WINE_USABLE}, "/");
    if (usable.status != 0) GTEST_SKIP() << usable.out;
    const char* prefix = std::getenv("PELVAN_WINEPREFIX");
    if (prefix == nullptr || *prefix == '\0') GTEST_SKIP() << "PELVAN_WINEPREFIX is not set: run this through ctest";
    const Case& c = GetParam();
    // Each run gets its own directory with the same input, so that the short.115 files they write
    // can be compared at the end.
    TempDir in_wine;
    TempDir in_memory;
    for (const auto& [name, bytes] : c.files) {
        in_wine.write(name, bytes);
        in_memory.write(name, bytes);
    }
    Screen expected = memory_screen(in_memory.path(), 80, 25, {}, c.out_elsewhere, false);
    as_windows(expected);
    // The redirection stays unquoted because the shell has to act on it.
    const std::string command = "wine " + shell_quoted(PELVAN_WIN32_EXE) + " " + c.redirect;
    TmuxRun run(in_wine.path(), 80, 25, command,
                {{"TERM", "screen"}, {"TZ", "UTC"}, {"WINEPREFIX", prefix}, {"WINEDEBUG", "-all"},
                 {"WINEDLLOVERRIDES", "mscoree,mshtml="}, {"DISPLAY", ""}});
    // Stops the test here, since a run that has not ended has no final status or screen to
    // compare.
    ASSERT_TRUE(run.finished()) << "the program did not end within the time allowed";
    EXPECT_EQ(run.status(), expected.status);
    EXPECT_EQ(differences(expected, run.screen()), "");
    EXPECT_EQ(in_wine.read("short.115"), in_memory.read("short.115"));
    if (c.out_elsewhere) {
        const std::string out = in_wine.read("stdout.txt");
        // 34 bytes are the mark and a space (2), the text (30) and the line end (2).
        EXPECT_EQ(out.substr(0, 34), "\xFE Running in Windows 32 bit Mode\r\n");
        EXPECT_NE(out.find("\xFE Finished\r\n"), std::string::npos);
    }
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Runs, InWine, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
