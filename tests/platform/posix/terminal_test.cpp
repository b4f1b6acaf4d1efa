// The program on a real terminal emulator (tmux), compared cell by cell with
// the in-memory screen of the same run.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "terminal_support.h"

namespace {

using namespace terminal_testing;

using Files = std::map<std::string, std::string>;

// Values that would retitle, recolour or reprogram a terminal if they
// reached it as they stand, 8-bit bytes (0x9B is an 8-bit CSI), and a value
// that ends in its line feed (a Region line with a single comma), each on a
// row that an added mark keeps on the screen.
std::string hostile_list() {
    return "Zone,1,Zone_1\r\n"
           "Region,\x1b]0;pwn\x07,x\r\n"
           "Host,\x1b[?1049h,x\r\n"
           ",1,Node\r\n"
           "Region,\x80\x9b\xe9\xff,x\r\n"
           "Host,\x9b" "2J\x1b" "c,x\r\n"
           "Region,77\r\n"
           "Host,\x7f\x01\x02,x\r\n"
           ",1,Node\r\n";
}

std::string hostile_control() {
    return "SOURCELIST nodelist\r\nTARGETLIST s\xe9\x1b[7m\r\n"
           "INCLUDE_REGION \x1b]0;pwn\x07\r\nINCLUDE_REGION \x80\x9b\xe9\xff\r\n"
           "INCLUDE_NET \x1b[?1049h\r\nINCLUDE_NET \x7f\x01\x02\r\n";
}

struct Case {
    const char* name;
    int columns;
    int rows;
    Files files;
    std::vector<std::string> args;  // the program's arguments
    std::string redirect;           // shell redirections of the run in tmux
    bool out_elsewhere;
    bool err_elsewhere;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Files worked = {{"nodelist.115", worked_example_list()}, {"pelvan.ctl", worked_example_control()}};

std::vector<Case> cases() {
    return {
        {"worked_example", 80, 25, worked, {}, "", false, false},
        {"stdout_to_file", 80, 25, worked, {}, "> stdout.txt", true, false},
        {"stdout_and_stderr_to_files", 80, 25, worked, {}, "> stdout.txt 2> stderr.txt", true, true},
        {"more_marks_than_rows", 80, 25, {{"nodelist.115", many_nets_list(40)}, {"pelvan.ctl", many_nets_control(40)}},
         {}, "", false, false},
        {"hostile_label_values", 80, 25, {{"nodelist.115", hostile_list()}, {"pelvan.ctl", hostile_control()}}, {},
         "", false, false},
        {"taller_and_wider", 132, 50, {{"nodelist.115", many_nets_list(60)}, {"pelvan.ctl", many_nets_control(60)}},
         {}, "", false, false},
        // Narrower than the banner: every banner row wraps, and the terminal's
        // deferred wrap must not show.
        {"narrower_than_banner", 40, 12, {{"nodelist.115", many_nets_list(12)}, {"pelvan.ctl", many_nets_control(12)}},
         {}, "", false, false},
        // The right edge exactly: labels of 8 columns end in the last column.
        {"label_at_right_edge", 22, 12, worked, {}, "", false, false},
        // The mode line (30 columns) ends in the last column: the window
        // wraps there at once, before its line feed.
        {"stream_line_at_right_edge", 30, 16, worked, {}, "", false, false},
        {"control_file_missing", 80, 25, {}, {"absent.ctl"}, "", false, false},
        {"no_zone_line", 80, 25, {{"nodelist.115", "Region,10\r\n"}, {"pelvan.ctl", worked_example_control()}}, {},
         "", false, false},
    };
}

class OnTerminal : public testing::TestWithParam<Case> {};

TEST_P(OnTerminal, ScreenMatchesTheInMemoryScreen) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed: the terminal tests need it (apt-get install tmux)";
    const Case& c = GetParam();
    TempDir on_terminal;
    TempDir in_memory;
    for (const auto& [name, bytes] : c.files) {
        on_terminal.write(name, bytes);
        in_memory.write(name, bytes);
    }
    std::string command = pelvan_binary();
    for (const std::string& a : c.args) command += " " + a;
    command += " " + c.redirect;

    const Screen expected = memory_screen(in_memory.path(), c.columns, c.rows, c.args, c.out_elsewhere, c.err_elsewhere);
    TmuxRun run(on_terminal.path(), c.columns, c.rows, command, {{"TERM", "screen"}});
    ASSERT_TRUE(run.finished()) << "the program did not end within the time allowed";
    EXPECT_EQ(run.status(), expected.status);
    EXPECT_EQ(differences(expected, run.screen()), "");
    EXPECT_EQ(run.stty_after(), run.stty_before()) << "terminal settings changed by the run";
    // Nothing recoloured, retitled or switched to another screen.
    EXPECT_EQ(run.capture_with_attributes().find('\x1b'), std::string::npos);
    EXPECT_EQ(run.format("#{pane_title}").find("pwn"), std::string::npos);
    EXPECT_EQ(run.format("#{alternate_on}"), "0");
    // Redirected streams get the program's text, and never an escape code.
    for (const char* name : {"stdout.txt", "stderr.txt"})
        if (on_terminal.exists(name)) {
            EXPECT_EQ(on_terminal.read(name).find('\x1b'), std::string::npos) << name;
        }
}

INSTANTIATE_TEST_SUITE_P(Runs, OnTerminal, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A real list: hundreds of labels go by, and more marks than rows take the
// display to the bottom, where each new row scrolls the window.
TEST(OnTerminalRealList, ScreenMatchesTheInMemoryScreen) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed: the terminal tests need it (apt-get install tmux)";
    const fs::path lists = fs::path(PELVAN_SHARED_DIR) / "data" / "nodelists" / "fidonet-1996";
    if (!fs::exists(lists / "nodelist.362"))
        GTEST_SKIP() << "the real nodelists are absent (" << lists.string() << "): this test needs ../shared";
    // The list is linked into each scratch folder: a control file never
    // holds the clone's own path, which may be longer than a line.
    std::string control = "SOURCELIST nodelist\r\nTARGETLIST short\r\n";
    for (const char* region : {"10", "11", "13", "50", "54"}) control += std::string("INCLUDE_REGION ") + region + "\r\n";
    for (const char* region : {"14", "17"}) control += std::string("INCL_REGN_INDP ") + region + "\r\n";
    for (const char* net : {"203", "104", "106", "261", "2401", "280", "396", "201", "204", "205", "206", "210", "211",
                            "220", "221", "222", "227", "228", "234", "236", "238", "241", "2410", "244", "246"})
        control += std::string("INCLUDE_NET ") + net + "\r\n";
    TempDir on_terminal;
    TempDir in_memory;
    for (const TempDir* dir : {&on_terminal, &in_memory}) {
        dir->write("pelvan.ctl", control);
        fs::create_symlink(lists / "nodelist.362", dir->path() / "nodelist.362");
    }
    const Screen expected = memory_screen(in_memory.path(), 80, 25, {});
    TmuxRun run(on_terminal.path(), 80, 25, pelvan_binary(), {{"TERM", "screen"}});
    ASSERT_TRUE(run.finished());
    EXPECT_EQ(run.status(), 0);
    EXPECT_EQ(expected.status, 0);
    EXPECT_EQ(differences(expected, run.screen()), "");
    // The marks have taken the display past the last row and scrolled the
    // banner away.
    for (int r = 1; r <= 25; ++r) EXPECT_EQ(run.screen().row_utf8(r).find("Pellivanto"), std::string::npos);
}

// The layout of a whole run as the user sees it, spelt out once.
TEST(OnTerminalLayout, WorkedExampleAsAWholeRun) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed: the terminal tests need it (apt-get install tmux)";
    TempDir dir;
    for (const auto& [name, bytes] : worked) dir.write(name, bytes);
    TmuxRun run(dir.path(), 80, 25, pelvan_binary(), {{"TERM", "screen"}});
    ASSERT_TRUE(run.finished());
    const Screen& s = run.screen();
    EXPECT_EQ(s.row_utf8(1), "╔═══════════════════════════════════════╗");
    EXPECT_EQ(s.row_utf8(2), "║ Pellivanto v1.0b                      ║");
    EXPECT_EQ(s.row_utf8(5), "╚═══════════════════════════════════════╝");
    EXPECT_EQ(s.row_utf8(6), "■ Running in Linux " + std::to_string(sizeof(void*) * 8) + " bit Mode");
    EXPECT_EQ(s.row_utf8(7), "■ Creating Short List short.115");
    EXPECT_EQ(s.row_utf8(8), "  Region   10           - Added");
    EXPECT_EQ(s.row_utf8(9), "  Region   11 Net  203  - Added");
    EXPECT_EQ(s.row_utf8(10), "  Region   20           - Added");
    EXPECT_EQ(s.row_utf8(11), "■ Calculating CRC");
    EXPECT_EQ(s.row_utf8(12), "■ Finished");
    EXPECT_EQ(s.row_utf8(13), "");
    EXPECT_EQ(s.cursor_row, 13);
    EXPECT_EQ(s.cursor_column, 1);
}

// Past the last row each added mark scrolls the window: the last marks stay
// on the screen in order, each on its own row, with the status lines after them.
TEST(OnTerminalLayout, FortyMarksOnTwentyFiveRows) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed: the terminal tests need it (apt-get install tmux)";
    TempDir dir;
    dir.write("nodelist.115", many_nets_list(40));
    dir.write("pelvan.ctl", many_nets_control(40));
    TmuxRun run(dir.path(), 80, 25, pelvan_binary(), {{"TERM", "screen"}});
    ASSERT_TRUE(run.finished());
    EXPECT_EQ(run.status(), 0);
    const Screen& s = run.screen();
    for (int r = 1; r <= 22; ++r)
        EXPECT_EQ(s.row_utf8(r), "              Net  " + std::to_string(118 + r) + "  - Added") << "row " << r;
    EXPECT_EQ(s.row_utf8(23), "■ Calculating CRC");
    EXPECT_EQ(s.row_utf8(24), "■ Finished");
    EXPECT_EQ(s.row_utf8(25), "");
    EXPECT_EQ(s.cursor_row, 25);
}

// Outside bytes appear as code page 437 glyphs in UTF-8, and as "?" under a
// locale without it, where the program's own characters become ASCII.
TEST(OnTerminalLayout, OutsideBytesAsGlyphsOrQuestionMarks) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed: the terminal tests need it (apt-get install tmux)";
    const Files files = {{"nodelist.115", "Zone,1\r\nRegion,\x1b[31m\xe9,x\r\nRegion,7\r\nHost,\x9b\x01,x\r\n"},
                         {"pelvan.ctl", "SOURCELIST nodelist\r\nTARGETLIST short\r\nINCLUDE_REGION \x1b[31m\xe9\r\n"
                                        "INCLUDE_NET \x9b\x01\r\n"}};
    struct Expected {
        const char* locale;
        const char* banner;
        const char* status;
        const char* row8;
        const char* row9;
    };
    for (const Expected& e : {Expected{"C.UTF-8", "╔═══", "■ Creating", "  Region ←[31mΘ", "  Region   7◙ Net   ¢☺  - Added"},
                              Expected{"C", "+===", "* Creating", "  Region ?[31m?", "  Region   7? Net   ??  - Added"}}) {
        TempDir dir;
        for (const auto& [name, bytes] : files) dir.write(name, bytes);
        TmuxRun run(dir.path(), 80, 25, pelvan_binary(), {{"TERM", "screen"}, {"LANG", e.locale}, {"LC_ALL", e.locale}});
        ASSERT_TRUE(run.finished());
        const Screen& s = run.screen();
        EXPECT_EQ(s.row_utf8(1).substr(0, std::string(e.banner).size()), e.banner) << e.locale;
        EXPECT_EQ(s.row_utf8(7).substr(0, std::string(e.status).size()), e.status) << e.locale;
        EXPECT_EQ(s.row_utf8(8).substr(0, std::string(e.row8).size()), e.row8) << e.locale;
        EXPECT_EQ(s.row_utf8(9), e.row9) << e.locale;
    }
}

// Without a usable terminal the console does nothing: a pane whose streams
// are redirected stays blank, and the files hold no escape code.
TEST(WithoutTerminal, NothingReachesTheScreenOrTheFiles) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed: the terminal tests need it (apt-get install tmux)";
    struct Variant {
        const char* name;
        std::map<std::string, std::string> env;
        const char* prefix;
    };
    const Variant variants[] = {
        {"TERM=dumb", {{"TERM", "dumb"}}, ""},
        {"TERM unset", {{"TERM", ""}}, ""},
        {"no controlling terminal", {{"TERM", "screen"}}, "setsid -w "},
    };
    for (const Variant& v : variants) {
        TempDir dir;
        for (const auto& [name, bytes] : worked) dir.write(name, bytes);
        TmuxRun run(dir.path(), 80, 25, std::string(v.prefix) + pelvan_binary() + " > stdout.txt 2> stderr.txt", v.env);
        ASSERT_TRUE(run.finished()) << v.name;
        EXPECT_EQ(run.status(), 0) << v.name;
        for (int r = 1; r <= 25; ++r) EXPECT_EQ(run.screen().row_utf8(r), "") << v.name << ", row " << r;
        const std::string out = dir.read("stdout.txt");
        EXPECT_NE(out.find("Finished\n"), std::string::npos) << v.name;
        EXPECT_EQ(out.find('\x1b'), std::string::npos) << v.name;
        EXPECT_EQ(dir.read("stderr.txt"), "") << v.name;
        EXPECT_EQ(run.stty_after(), run.stty_before()) << v.name;
    }
}

// TERM=dumb with the streams on the terminal: plain lines where the cursor
// stood, no clearing, no positioning.
TEST(WithoutTerminal, DumbTerminalGetsPlainStreamText) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed: the terminal tests need it (apt-get install tmux)";
    TempDir dir;
    for (const auto& [name, bytes] : worked) dir.write(name, bytes);
    TmuxRun run(dir.path(), 80, 25, "echo before; " + pelvan_binary(), {{"TERM", "dumb"}});
    ASSERT_TRUE(run.finished());
    const Screen& s = run.screen();
    EXPECT_EQ(s.row_utf8(1), "before");
    EXPECT_EQ(s.row_utf8(2), "■ Running in Linux " + std::to_string(sizeof(void*) * 8) + " bit Mode");
    EXPECT_EQ(s.row_utf8(3), "■ Creating Short List short.115");
    EXPECT_EQ(s.row_utf8(4), "■ Calculating CRC");
    EXPECT_EQ(s.row_utf8(5), "■ Finished");
    EXPECT_EQ(s.row_utf8(6), "");
    EXPECT_EQ(run.capture_with_attributes().find('\x1b'), std::string::npos);
}

}  // namespace
