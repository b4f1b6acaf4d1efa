// The program on a pseudo-terminal that the test answers itself: the cursor
// report, a terminal that never answers, signals during the query, a run in
// the background, and the bytes that reach the terminal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <utmp.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>

#include "terminal_support.h"

namespace {

using namespace terminal_testing;
using namespace std::chrono;

constexpr char report_request[] = "\x1b[6n";

// The program on the slave side of a new pseudo-terminal (80 by 25) as its
// controlling terminal; the test holds the master.
class PtyRun {
public:
    PtyRun(const fs::path& cwd, bool in_background = false, const char* term = "xterm") {
        winsize size{};
        size.ws_col = 80;
        size.ws_row = 25;
        // The settings are read before the program can touch them.
        ::openpty(&master_, &slave_, nullptr, nullptr, &size);
        ::tcgetattr(slave_, &before_);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(master_);
            if (::login_tty(slave_) != 0) ::_exit(119);
            if (::chdir(cwd.c_str()) != 0) ::_exit(120);
            ::setenv("TERM", term, 1);
            ::setenv("LANG", "C.UTF-8", 1);
            ::setenv("LC_ALL", "C.UTF-8", 1);
            for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(s, SIG_DFL);
            const std::string program = pelvan_binary();
            if (in_background) {
                // A process group of its own that is not the terminal's
                // foreground group, as a shell's "&" makes it.
                const pid_t child = ::fork();
                if (child == 0) {
                    ::setpgid(0, 0);
                    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
                    ::_exit(121);
                }
                int status = 0;
                ::waitpid(child, &status, WUNTRACED);
                if (WIFSTOPPED(status)) {
                    ::kill(child, SIGKILL);
                    ::_exit(122);
                }
                ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 123);
            }
            ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            ::_exit(121);
        }
        // The slave stays open here so that the terminal outlives the
        // program and its settings can be read afterwards.
    }

    ~PtyRun() {
        if (!reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }

    PtyRun(const PtyRun&) = delete;
    PtyRun& operator=(const PtyRun&) = delete;

    // Reads what the program writes until `text` has come (true) or the
    // time is up.
    bool read_until(const std::string& text, milliseconds limit = milliseconds(10000)) {
        const auto deadline = steady_clock::now() + limit;
        while (output_.find(text) == std::string::npos) {
            if (steady_clock::now() >= deadline || !read_some(deadline)) return false;
        }
        return true;
    }

    void type(const std::string& bytes) { (void)!::write(master_, bytes.data(), bytes.size()); }
    void signal(int number) { ::kill(pid_, number); }

    // Waits for the program to end, reading all it writes; the wait status.
    int wait(milliseconds limit = milliseconds(10000)) {
        const auto deadline = steady_clock::now() + limit;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (steady_clock::now() >= deadline) return -1;
            read_some(steady_clock::now() + milliseconds(20));
        }
        reaped_ = true;
        while (read_some(steady_clock::now() + milliseconds(50))) {
        }
        return status;
    }

    const std::string& output() const { return output_; }

    // Whether the terminal's settings are as they were before the run.
    bool settings_restored() const {
        termios now{};
        ::tcgetattr(slave_, &now);
        return now.c_lflag == before_.c_lflag && now.c_iflag == before_.c_iflag && now.c_oflag == before_.c_oflag &&
               now.c_cc[VMIN] == before_.c_cc[VMIN] && now.c_cc[VTIME] == before_.c_cc[VTIME];
    }

private:
    bool read_some(steady_clock::time_point deadline) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        pollfd ready{master_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left > 0 ? left : 0)) <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) return false;
        output_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    int slave_ = -1;
    termios before_{};
    bool reaped_ = false;
    std::string output_;
};

void worked_example(const TempDir& dir) {
    dir.write("nodelist.115", worked_example_list());
    dir.write("pelvan.ctl", worked_example_control());
}

// Every escape sequence is one of the documented few, and no other control
// byte than CR and LF comes; the text is UTF-8 without C1 controls.
std::string unexpected_bytes(const std::string& output) {
    static const std::regex allowed("^\x1b\\[(([0-9]+;[0-9]+)?H|2J|K|6n)");
    for (size_t i = 0; i < output.size(); ++i) {
        const auto byte = static_cast<unsigned char>(output[i]);
        if (byte == 0x1b) {
            std::smatch match;
            const std::string rest = output.substr(i, 16);
            if (!std::regex_search(rest, match, allowed)) return "sequence at byte " + std::to_string(i);
            i += static_cast<size_t>(match.length(0)) - 1;
        } else if ((byte < 0x20 && byte != '\r' && byte != '\n') || byte == 0x7f) {
            return "control byte " + std::to_string(byte) + " at byte " + std::to_string(i);
        }
    }
    for (char32_t c : decode_utf8(output))
        if (c == U'\uFFFD' || (c >= 0x80 && c < 0xA0)) return "not UTF-8 text, or a C1 control";
    return "";
}

TEST(CursorReport, TheTerminalsAnswerGivesTheDisplayRow) {
    TempDir dir;
    worked_example(dir);
    PtyRun run(dir.path());
    ASSERT_TRUE(run.read_until(report_request)) << "no cursor report asked for";
    // The terminal says row 12 where the program has tracked row 7: the
    // display starts below the row the terminal gave.
    run.type("\x1b[12;32R");
    const int status = run.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(run.output().find("\x1b[13;3HRegion   10"), std::string::npos);
    EXPECT_EQ(run.output().find("\x1b[8;3H"), std::string::npos);
    EXPECT_TRUE(run.settings_restored());
    EXPECT_EQ(unexpected_bytes(run.output()), "");
}

TEST(CursorReport, KeysTypedBeforeTheAnswerAreNotTakenForIt) {
    TempDir dir;
    worked_example(dir);
    PtyRun run(dir.path());
    ASSERT_TRUE(run.read_until(report_request));
    run.type("x\x1b[Ay\x1b[3;4~\x1b[20;1R");
    const int status = run.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(run.output().find("\x1b[21;3HRegion   10"), std::string::npos);
    EXPECT_TRUE(run.settings_restored());
}

// A terminal that never answers: after a short wait the tracked row serves,
// and the terminal is back in its own mode.
TEST(CursorReport, NoAnswerFallsBackToTheTrackedRow) {
    TempDir dir;
    worked_example(dir);
    PtyRun run(dir.path());
    ASSERT_TRUE(run.read_until(report_request));
    const auto asked = steady_clock::now();
    ASSERT_TRUE(run.read_until("\x1b[8;3H", milliseconds(5000)));
    EXPECT_LT(steady_clock::now() - asked, milliseconds(2000));
    const int status = run.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(run.settings_restored());
}

// A signal while the terminal is in its query mode: the terminal is put
// back, and the run stops with exit status 1 (SIGQUIT still kills it).
TEST(CursorReport, SignalDuringTheQueryRestoresTheTerminal) {
    struct Way {
        const char* name;
        int signal;
        const char* typed;  // a key that raises it, or null to send it
    };
    for (const Way& way : {Way{"Ctrl-C", SIGINT, "\x03"}, Way{"SIGINT", SIGINT, nullptr},
                           Way{"SIGTERM", SIGTERM, nullptr}, Way{"SIGHUP", SIGHUP, nullptr},
                           Way{"SIGQUIT", SIGQUIT, nullptr}}) {
        TempDir dir;
        worked_example(dir);
        PtyRun run(dir.path());
        ASSERT_TRUE(run.read_until(report_request)) << way.name;
        if (way.typed != nullptr) {
            run.type(way.typed);
        } else {
            run.signal(way.signal);
        }
        const int status = run.wait();
        if (way.signal == SIGQUIT) {
            ASSERT_TRUE(WIFSIGNALED(status)) << way.name << ": wait status " << status;
            EXPECT_EQ(WTERMSIG(status), way.signal) << way.name;
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << way.name << ": wait status " << status;
            EXPECT_EQ(WEXITSTATUS(status), 1) << way.name;
        }
        EXPECT_TRUE(run.settings_restored()) << way.name;
    }
}

// In the background the terminal is left alone (its modes and input belong
// to the foreground): no query, no stop, the tracked row.
TEST(CursorReport, InTheBackgroundNoQuery) {
    TempDir dir;
    worked_example(dir);
    PtyRun run(dir.path(), true);
    const int status = run.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "122: the program was stopped";
    EXPECT_EQ(run.output().find(report_request), std::string::npos);
    EXPECT_NE(run.output().find("\x1b[8;3H"), std::string::npos);
    EXPECT_TRUE(run.settings_restored());
}

// Hostile values and names: what reaches the terminal is the documented
// sequences and text.
TEST(TerminalBytes, OnlyDocumentedSequencesAndText) {
    TempDir dir;
    dir.write("nodelist.115",
              "Zone,1\r\nRegion,\x1b]0;t\x07\x9b\x90,x\r\nHost,\x1b[31m\x01\x7f\r\nRegion,7\r\nHost,\x1b" "c\x85,x\r\n");
    dir.write("pelvan.ctl",
              "SOURCELIST nodelist\r\nTARGETLIST s\x1b[7m\x9b\r\nINCLUDE_REGION \x1b]0;t\x07\x9b\x90\r\n"
              "INCLUDE_NET \x1b" "c\x85\r\n");
    PtyRun run(dir.path());
    ASSERT_TRUE(run.read_until(report_request));
    run.type("\x1b[7;1R");
    const int status = run.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(unexpected_bytes(run.output()), "");
    EXPECT_NE(run.output().find("Region ←]0;t•¢É"), std::string::npos);
}

// Without a console (TERM=dumb) the streams still reach the terminal: the
// names and entries they quote are shown, never obeyed.
TEST(TerminalBytes, StreamsOnADumbTerminalShowOutsideBytes) {
    TempDir dir;
    dir.write("nodelist.115", "Zone,1\r\nHost,5\r\n");
    dir.write("pelvan.ctl", "SOURCELIST nodelist\r\nTARGETLIST s\x1b]0;t\x07\x1b[2J\x9b\r\nINCLUDE_NET 5\r\n");
    PtyRun run(dir.path(), false, "dumb");
    const int status = run.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(unexpected_bytes(run.output()), "");
    EXPECT_EQ(run.output().find('\x1b'), std::string::npos);
    EXPECT_NE(run.output().find("s←]0;t•←[2J¢.115"), std::string::npos) << run.output();
    // The file itself bears the name as given.
    EXPECT_TRUE(dir.exists("s\x1b]0;t\x07\x1b[2J\x9b.115"));
}

}  // namespace
