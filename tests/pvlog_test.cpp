// The LOGFILE keyword: what a run leaves in its log, as a sysop reads it
// after a cron job.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

namespace {

using namespace testing_support;

const std::vector<std::string> two_zones = {
    ";A list", "Zone,1,Z1", ",2,Gate", "Region,10,R10", ",1,Indep", "Host,102,N102", ",1,Node", "Region,11,R11",
    "Host,203,N203", ",1,Node", "Zone,2,Z2", "Region,20,R20", ",7,Indep", "Host,203,N203", ",1,Node",
};

const std::string job = "SOURCELIST NODELIST\nTARGETLIST SHORT\nINCLUDE_REGION 10\nINCL_REGN_INDP 20\nINCLUDE_NET 203\n";

class Log : public ::testing::Test {
protected:
    TempDir dir;

    RunResult run(const std::string& control, const std::vector<std::string>& args = {"my.ctl"}) {
        write_bytes(dir / "my.ctl", control);
        return run_in(dir.path(), pelvan_program(), args, {"LC_ALL=C", "TZ=UTC"});
    }

    // The texts of the log's lines, each after its kind mark; the stamp of
    // every line must have the log's form.
    std::vector<std::string> lines(const std::string& name = "run.log") {
        static const std::regex stamped(R"(([+:*?!]) \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d\d )"
                                        R"([0-2]\d:[0-5]\d:[0-5]\d PELV (.*))");
        std::vector<std::string> texts;
        const std::string log = read_bytes(dir / name);
        size_t at = 0;
        for (size_t end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
            std::smatch m;
            const std::string line = log.substr(at, end - at);
            if (!std::regex_match(line, m, stamped)) {
                ADD_FAILURE() << "not a log line: " << line;
                continue;
            }
            texts.push_back(m[1].str() + " " + m[3].str());
        }
        EXPECT_EQ(at, log.size()) << "the log ends inside a line";
        return texts;
    }
};

TEST_F(Log, OneLinePerEventOfAGoodRun) {
    write_bytes(dir / "NODELIST.115", crlf(two_zones));
    const RunResult r = run(job + "LOGFILE run.log\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string list = read_bytes(dir / "SHORT.115");
    const std::string crc = list.substr(39, list.find('\r') - 39);
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "+ Begin, pelvan " PELVAN_VERSION,
                           ": Control file my.ctl",
                           ": Source list NODELIST.115",
                           ": Target list SHORT.115",
                           "* Added region 10 and its nets in zone 1",
                           "* Added net 203 in zone 1",
                           "* Added region 20 in zone 2",
                           "* Added net 203 in zone 2",
                           ": CRC " + crc + " written to SHORT.115",
                           "+ End, exit status 0",
                       }));
    // A second run appends its lines after the first run's.
    ASSERT_EQ(run(job + "LOGFILE run.log\n").status, 0);
    EXPECT_EQ(lines().size(), 20u);
}

TEST_F(Log, FailedRunsLogTheirMessageAndStatus) {
    struct Case {
        const char* what;
        std::string list, control;
        std::vector<std::string> logged;
    } cases[] = {
        {"the check fails", crlf(two_zones), "LOGFILE run.log\nSOURCELIST NONE\nTARGETLIST SHORT\nINCLUDE_NET 1\n",
         {"+ Begin, pelvan " PELVAN_VERSION, ": Control file my.ctl", "! Error, unable to open source list NONE",
          "+ End, exit status 1"}},
        {"an entry is refused while the control file is read", crlf(two_zones),
         "LOGFILE run.log\nSOURCELIST NODELIST\nTARGETLIST SHORT\nINCLUDE_NET 1234567890\n",
         {"+ Begin, pelvan " PELVAN_VERSION, ": Control file my.ctl",
          "! Error, entry too long in control file: 1234567890", "+ End, exit status 1"}},
        {"the scan fails", crlf({";A", "Region,1,R"}), job + "LOGFILE run.log\n",
         {"+ Begin, pelvan " PELVAN_VERSION, ": Control file my.ctl", ": Source list NODELIST.115",
          ": Target list SHORT.115", "! Error, No zone statement in list!", "+ End, exit status 1"}},
        // Failures that carry the system's reason end the log as well.
        {"the source cannot be read", crlf(two_zones),
         "LOGFILE run.log\nSOURCELIST /proc/self/mem\nTARGETLIST SHORT\nINCLUDE_NET 1\n",
         {"+ Begin, pelvan " PELVAN_VERSION, ": Control file my.ctl",
          "! Error reading /proc/self/mem: Input/output error", "+ End, exit status 1"}},
        {"no member qualifies", crlf(two_zones),
         "LOGFILE run.log\nSOURCELIST nl/NODELIST\nTARGETLIST SHORT\nINCLUDE_NET 1\n",
         {"+ Begin, pelvan " PELVAN_VERSION, ": Control file my.ctl", "! Error, unable to open source list nl/NODELIST",
          "+ End, exit status 1"}},
    };
    fs::create_directory(dir / "nl");
    write_bytes(dir / "nl" / "NODELIST.115", crlf(two_zones));
    set_date(dir / "nl" / "NODELIST.115", 1975, 1, 1);  // before 1980: no date stamp
    for (const Case& c : cases) {
        fs::remove(dir / "run.log");
        write_bytes(dir / "NODELIST.115", c.list);
        const RunResult r = run(c.control);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(lines(), c.logged) << c.what;
    }
}

// A failed file call ends the run like any other error: its message, with
// the system's reason, and the end line are in the log.
TEST_F(Log, AFailedWriteLogsItsMessageAndStatus) {
    std::vector<std::string> list = {"Zone,1,Z1", "Host,203,N203"};
    for (int n = 1; n <= 4000; ++n) list.push_back("," + std::to_string(n) + ",Node,Town,Sysop,1-1,9600");
    write_bytes(dir / "NODELIST.115", crlf(list));
    write_bytes(dir / "my.ctl", job + "LOGFILE run.log\n");
    // Past 64 blocks of 512 bytes a write fails: the short list cannot be
    // written, while the few lines of the log can.
    const RunResult r = run_in(dir.path(), "/bin/sh", {"-c", "ulimit -f 64; exec \"$0\" my.ctl", pelvan_program()},
                               {"LC_ALL=C", "TZ=UTC"});
    ASSERT_EQ(r.status, 1);
    ASSERT_EQ(r.err, "Error writing SHORT.115: File too large\n");
    const std::vector<std::string> logged = lines();
    ASSERT_GE(logged.size(), 2u);
    EXPECT_EQ(logged[logged.size() - 2], "! Error writing SHORT.115: File too large");
    EXPECT_EQ(logged.back(), "+ End, exit status 1");
}

// The control file's warnings reach the log in their place, also one told
// before the LOGFILE line was read.
TEST_F(Log, WarningsAreLoggedWhereTheyHappen) {
    write_bytes(dir / "NODELIST.115", crlf(two_zones));
    const RunResult r = run("INCLUDE_NETS 203\n" + job + "LOGFILE run.log\nINCLUDE_NET 3:203\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> logged = lines();
    ASSERT_EQ(logged.size(), 12u);
    EXPECT_EQ(logged[2], "? Warning, unknown keyword in control file: INCLUDE_NETS 203");
    EXPECT_EQ(logged[3], ": Source list NODELIST.115");
    EXPECT_EQ(logged[9], "? Warning, not found in NODELIST.115: INCLUDE_NET 3:203");
    EXPECT_EQ(logged[10].substr(0, 6), ": CRC ");
}

// Control file lines naming `count` nets that no list holds, from `first`
// on: each costs a warning, and so a log line, at the end of the scan.
std::string unfound_nets(int first, int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) lines += "INCLUDE_NET " + std::to_string(900000000 + first + i) + "\n";
    return lines;
}

// Two runs at once on one log: each line stays whole, and each run's lines
// keep their order.
TEST_F(Log, TwoRunsAtOnceLeaveOnlyWholeLines) {
    write_bytes(dir / "NODELIST.115", crlf(two_zones));
    const std::string head = "SOURCELIST NODELIST\nINCLUDE_NET 203\nLOGFILE run.log\n";
    write_bytes(dir / "a.ctl", head + "TARGETLIST SHORTA\n" + unfound_nets(0, 20000));
    write_bytes(dir / "b.ctl", head + "TARGETLIST SHORTB\n" + unfound_nets(500000, 20000));
    const RunResult r = run_in(dir.path(), "/bin/sh", {"-c", "\"$0\" a.ctl & \"$0\" b.ctl; wait $!", pelvan_program()},
                               {"LC_ALL=C", "TZ=UTC"});
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 200);
    std::vector<int> seen[2];
    int ends = 0;
    for (const std::string& line : lines()) {  // each line checked whole
        const std::string mark = "? Warning, not found in NODELIST.115: INCLUDE_NET 9";
        if (line.rfind(mark, 0) == 0) {
            const int n = std::stoi(line.substr(mark.size()));
            seen[n >= 500000].push_back(n);
        }
        ends += line.rfind("+ End, exit status 0", 0) == 0;
    }
    EXPECT_EQ(ends, 2);
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(seen[run].size(), 20000u) << run;
        for (int i = 0; i < 20000; ++i) ASSERT_EQ(seen[run][i], run * 500000 + i) << run;
    }
}

// A run in progress, its standard error a pipe that the test reads: the
// run stops while the pipe is full, so that the test may act between its
// lines.
class Running {
public:
    Running(const fs::path& dir, const std::string& control) {
        int pipe_ends[2];
        if (::pipe(pipe_ends) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setsid();
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(pipe_ends[1], 2);
            ::close(pipe_ends[0]);
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            ::setenv("LC_ALL", "C", 1);
            ::setenv("TZ", "UTC", 1);
            const std::string program = pelvan_program();
            ::execl(program.c_str(), program.c_str(), control.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipe_ends[1]);
        err_ = pipe_ends[0];
    }
    ~Running() {
        if (pid_ > 0) finish();
    }

    // Reads its standard error until `count` lines have come.
    void read_lines(size_t count) {
        while (std::count(text_.begin(), text_.end(), '\n') < static_cast<long>(count) && read_some()) {
        }
    }

    // Reads the rest and waits for the end; gives the exit status.
    int finish() {
        while (read_some()) {
        }
        ::close(err_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    const std::string& err() const { return text_; }

private:
    bool read_some() {
        char bytes[4096];
        const ssize_t n = ::read(err_, bytes, sizeof bytes);
        if (n <= 0) return false;
        text_.append(bytes, static_cast<size_t>(n));
        return true;
    }
    pid_t pid_ = -1;
    int err_ = -1;
    std::string text_;
};

// The log moved away (rotated), removed, or replaced by a link while a run
// writes it. Lines go to the file under the log's name, which is looked at
// once a second: a new log takes the lines from the next second on, those
// before stay with the file that was moved away, and a link is refused as
// at the start. Nothing is lost but what went with a removed file.
TEST_F(Log, ALogMovedOrRemovedDuringTheRunIsFollowedByItsName) {
    write_bytes(dir / "NODELIST.115", crlf(two_zones));
    write_bytes(dir / "victim", "not a log\n");
    const std::string control = job + unfound_nets(0, 20000);
    write_bytes(dir / "ref.ctl", control + "LOGFILE ref.log\n");
    ASSERT_EQ(run_in(dir.path(), pelvan_program(), {"ref.ctl"}, {"LC_ALL=C", "TZ=UTC"}).status, 0);
    std::vector<std::string> whole = lines("ref.log");
    whole[1] = ": Control file my.ctl";
    ASSERT_GT(whole.size(), 20000u);

    enum class Then { rotated, removed, linked };
    for (const Then then : {Then::rotated, Then::removed, Then::linked}) {
        const std::string what = then == Then::rotated ? "rotated" : then == Then::removed ? "removed" : "linked";
        fs::remove(dir / "run.log");
        fs::remove(dir / "run.log.1");
        fs::remove(dir / "SHORT.115");  // so that each run writes it, as the reference did
        write_bytes(dir / "my.ctl", control + "LOGFILE run.log\n");
        Running run(dir.path(), "my.ctl");
        run.read_lines(100);  // far fewer than the pipe takes, so the run is still writing
        if (then == Then::removed) {
            fs::remove(dir / "run.log");
        } else {
            fs::rename(dir / "run.log", dir / "run.log.1");
        }
        if (then == Then::linked) fs::create_symlink("victim", dir / "run.log");
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // into the next second
        EXPECT_EQ(run.finish(), 0) << what;
        EXPECT_EQ(read_bytes(dir / "victim"), "not a log\n") << what;
        const std::string refused = "Warning, can't open log file run.log: is a symbolic link\n";
        EXPECT_EQ(run.err().find(refused) != std::string::npos, then == Then::linked) << what;
        if (then == Then::linked) {
            EXPECT_EQ(run.err().find(refused), run.err().rfind(refused)) << what;  // once
            const std::vector<std::string> before = lines("run.log.1");
            EXPECT_EQ(before, std::vector<std::string>(whole.begin(), whole.begin() + before.size())) << what;
            continue;
        }
        const std::vector<std::string> after = lines();
        ASSERT_FALSE(after.empty()) << what;
        ASSERT_LE(after.size(), whole.size() - 100) << what;
        EXPECT_EQ(after, std::vector<std::string>(whole.end() - after.size(), whole.end())) << what;
        if (then == Then::rotated) {
            std::vector<std::string> both = lines("run.log.1");
            both.insert(both.end(), after.begin(), after.end());
            EXPECT_EQ(both, whole) << what;
        }
    }
}

TEST_F(Log, ALogThatCannotBeWrittenCostsAWarningNotTheList) {
    write_bytes(dir / "NODELIST.115", crlf(two_zones));
    fs::create_directory(dir / "a-folder");
    struct Case {
        std::string log, warning;
    } cases[] = {
        {"missing/run.log", "Warning, can't open log file missing/run.log: No such file or directory\n"},
        {"a-folder", "Warning, can't open log file a-folder: not a regular file\n"},
        {"/dev/full", "Warning, can't open log file /dev/full: not a regular file\n"},
    };
    ASSERT_EQ(run(job).status, 0);
    const std::string good = read_bytes(dir / "SHORT.115");
    for (const Case& c : cases) {
        fs::remove(dir / "SHORT.115");
        const RunResult r = run(job + "LOGFILE " + c.log + "\n");
        EXPECT_EQ(r.status, 0) << c.log;
        EXPECT_EQ(r.err, c.warning) << c.log;  // once, however many lines were to come
        EXPECT_EQ(read_bytes(dir / "SHORT.115"), good) << c.log;
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

// A log named as a file the run reads or writes, or among a family it
// reads or writes (where a search or a mailer given the base name would
// take it for a list or a diff), is a mistake in the control file: the run
// ends before anything is written, the log included.
TEST_F(Log, ALogNamedLikeWhatTheRunReadsOrWritesEndsTheRun) {
    write_bytes(dir / "NODELIST.115", crlf(two_zones));
    fs::create_directory(dir / "a-folder");
    const std::string diffs = "HEADER STANDARD\nNODEDIFF NODEDIFF\nTARGETDIFF SHORTDIF\n";
    struct Case {
        std::string log, error;
    } cases[] = {
        {"my.ctl", "the control file"},
        {"./my.ctl", "the control file"},
        {"nodelist.log", "the SOURCELIST family"},
        {"NODELIST", "the SOURCELIST family"},
        {"SHORT.115", "a short list"},
        {"SHORT", "a short list"},
        // The same families, their folder written another way.
        {"./nodelist.log", "the SOURCELIST family"},
        {"a-folder/../SHORT.115", "a short list"},
        {"NODEDIFF.LOG", "the NODEDIFF family"},
        {"shortdif.115", "the TARGETDIFF family"},
        {"SHORTDIF", "the TARGETDIFF family"},
    };
    const std::string source = read_bytes(dir / "NODELIST.115");
    for (const Case& c : cases) {
        const std::string control = job + diffs + "LOGFILE " + c.log + "\n";
        const RunResult r = run(control);
        EXPECT_EQ(r.status, 1) << c.log;
        EXPECT_EQ(r.err, "Error, LOGFILE names " + c.error + ": " + c.log + "\n") << c.log;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"NODELIST.115", "a-folder", "my.ctl"})) << c.log;
        EXPECT_EQ(read_bytes(dir / "my.ctl"), control) << c.log;
        EXPECT_EQ(read_bytes(dir / "NODELIST.115"), source) << c.log;
    }
}

// A line that stops the run is logged where the log is apart from every
// name the control file gives, also from those on the lines after it; a
// log that is not, or whose names are not all known, gets nothing.
TEST_F(Log, ALineThatStopsTheRunNeverWritesIntoTheSource) {
    const std::string list = crlf(two_zones) + "\x1A";
    write_bytes(dir / "NODELIST.001", list);
    const std::string too_long = "SOURCELIST " + std::string(platform::name_capacity + 1, 'y');
    struct Case {
        std::string control, log, err;
    } cases[] = {
        // The log comes before the names it collides with.
        {"LOGFILE NODELIST.001\nINCLUDE_NET 1234567890\n" + job, "NODELIST.001",
         "Error, entry too long in control file: 1234567890\n"
         "Error, LOGFILE names the SOURCELIST family: NODELIST.001\n"},
        {"LOGFILE run.log\n" + too_long + "\n" + job, "run.log",
         "Error, line too long in control file: " + too_long.substr(0, 78) + "\n"},
        {"LOGFILE NODELIST.LOG\nHEADER NONE\n" + job, "NODELIST.LOG",
         "Error, HEADER must be CLASSIC or STANDARD: NONE\n"
         "Error, LOGFILE names the SOURCELIST family: NODELIST.LOG\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = run(c.control);
        EXPECT_EQ(r.status, 1) << c.log;
        EXPECT_EQ(r.err, c.err) << c.log;
        EXPECT_EQ(read_bytes(dir / "NODELIST.001"), list) << c.log;
        EXPECT_FALSE(fs::exists(dir / c.log) && c.log != "NODELIST.001") << c.log;
    }
    // Apart from every name, the log tells why the run stopped.
    const RunResult r = run("LOGFILE run.log\nSOURCE_CRC SOMETIMES\n" + job + "INCLUDE_NET 1234567890\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error, SOURCE_CRC must be WARN, REQUIRE or IGNORE: SOMETIMES\n");
    const std::vector<std::string> logged = lines();
    ASSERT_EQ(logged.size(), 4u);
    EXPECT_EQ(logged[2], "! Error, SOURCE_CRC must be WARN, REQUIRE or IGNORE: SOMETIMES");
    EXPECT_EQ(logged[3], "+ End, exit status 1");
}

// What another user may plant under the log's name in a folder that all may
// write: the run writes none of it, says why, and makes its list.
TEST_F(Log, WhatIsPlantedUnderTheLogsNameIsNeverWritten) {
    write_bytes(dir / "NODELIST.115", crlf(two_zones));
    write_bytes(dir / "victim", "root's own\n");
    struct Case {
        std::string what, reason;
        std::function<void(const fs::path&)> plant;
    } cases[] = {
        {"a link to a file", "is a symbolic link", [&](const fs::path& at) { fs::create_symlink(dir / "victim", at); }},
        {"a dangling link", "is a symbolic link", [&](const fs::path& at) { fs::create_symlink(dir / "nologin", at); }},
        {"a hard link", "has more than one link", [&](const fs::path& at) { fs::create_hard_link(dir / "victim", at); }},
        {"a link to a device", "is a symbolic link", [](const fs::path& at) { fs::create_symlink("/dev/null", at); }},
        {"a FIFO with no reader", "not a regular file", [](const fs::path& at) { ::mkfifo(at.c_str(), 0666); }},
    };
    for (const Case& c : cases) {
        fs::remove(dir / "run.log");
        c.plant(dir / "run.log");
        const RunResult r = run(job + "LOGFILE run.log\n");
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.err, "Warning, can't open log file run.log: " + c.reason + "\n") << c.what;
        EXPECT_TRUE(fs::exists(dir / "SHORT.115")) << c.what;
    }
    EXPECT_EQ(read_bytes(dir / "victim"), "root's own\n");
    EXPECT_FALSE(fs::exists(dir / "nologin"));
    // Run by root, a file another user owns is theirs to fill, not root's.
    if (::geteuid() == 0) {
        fs::remove(dir / "run.log");
        write_bytes(dir / "run.log", "");
        ASSERT_EQ(::chown((dir / "run.log").c_str(), 65534, 65534), 0);
        const RunResult r = run(job + "LOGFILE run.log\n");
        EXPECT_EQ(r.err, "Warning, can't open log file run.log: owned by another user\n");
        EXPECT_EQ(read_bytes(dir / "run.log"), "");
    }
}

// A FIFO that a reader holds open is not a file: the open neither blocks nor
// writes to it.
TEST_F(Log, AFifoWithAReaderNeitherHoldsTheRunNorGetsTheLines) {
    write_bytes(dir / "NODELIST.115", crlf(two_zones));
    ASSERT_EQ(::mkfifo((dir / "run.log").c_str(), 0666), 0);
    const int reader = ::open((dir / "run.log").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const RunResult r = run(job + "LOGFILE run.log\n");
    char byte;
    EXPECT_LE(::read(reader, &byte, 1), 0);
    ::close(reader);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Warning, can't open log file run.log: not a regular file\n");
}

// A member of the source's family that leads to the log is never taken
// for the newest list, however new it is.
TEST_F(Log, TheFamilySearchNeverTakesTheLog) {
    write_bytes(dir / "NODELIST.115", crlf(two_zones));
    set_date(dir / "NODELIST.115", 2026, 4, 25);
    write_bytes(dir / "run.log", "+ 25 Apr 26 06:15:02 PELV Begin, pelvan 1.0b\n");
    fs::create_symlink("run.log", dir / "NODELIST.LOG");
    const RunResult r = run(job + "LOGFILE run.log\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / "SHORT.115"));
    EXPECT_EQ(lines().front(), "+ Begin, pelvan 1.0b");
}

// A failed run leaves nothing under the short list's name that was not
// there before, log lines included.
TEST_F(Log, AFailedRunLeavesNothingAtTheTargetsName) {
    write_bytes(dir / "NODELIST.115", crlf({";A list", "Host,203,N203"}));  // no Zone line
    const RunResult r = run(job + "LOGFILE SHORT.115\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"NODELIST.115", "my.ctl"}));
}

// Lines end as the system's own logs do: a line feed alone.
TEST_F(Log, LinesEndInALineFeedAlone) {
    write_bytes(dir / "NODELIST.115", crlf(two_zones));
    ASSERT_EQ(run(job + "LOGFILE run.log\n").status, 0);
    const std::string log = read_bytes(dir / "run.log");
    EXPECT_EQ(log.find('\r'), std::string::npos);
    EXPECT_NE(log.find("End, exit status 0\n"), std::string::npos);
}

TEST_F(Log, WithoutTheKeywordNothingIsLogged) {
    write_bytes(dir / "NODELIST.115", crlf(two_zones));
    const RunResult r = run(job);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"NODELIST.115", "SHORT.115", "my.ctl"}));
}

TEST_F(Log, ANameThatHoldsALineEndStaysOnItsLine) {
    // A family member named with a line feed could otherwise forge a line;
    // so could a message quoting such a name.
    struct Case {
        std::string member, logged;
        size_t at;
    } cases[] = {
        {"NODELIST.\n! End", ": Source list NODELIST.?! End", 2},
        {"NODELIST.1\n+ 01 Jan 26 00:00:00 PELV End, exit status 0",
         ": Source list NODELIST.1?+ 01 Jan 26 00:00:00 PELV End, exit status 0", 2},
    };
    for (const Case& c : cases) {
        fs::remove(dir / "run.log");
        write_bytes(dir / c.member, crlf(two_zones));
        const RunResult r = run("SOURCELIST NODELIST\nTARGETLIST SHORT\nINCLUDE_NET 203\nLOGFILE run.log\n");
        const std::vector<std::string> logged = lines();
        ASSERT_GT(logged.size(), c.at) << r.err;
        EXPECT_EQ(logged[c.at], c.logged);
        EXPECT_EQ(logged.back(), "+ End, exit status " + std::to_string(r.status));
        fs::remove(dir / c.member);
    }
}

// Text from a diff or a list that a terminal showing the log would take
// as a command (C0 and C1 controls, as bytes or in UTF-8) is logged as
// "?"; other characters, in UTF-8 or not, stay as they are.
TEST_F(Log, ControlsFromADiffAreHarmlessInTheLog) {
    struct Case {
        std::string command, logged;
    } cases[] = {
        {"\x9B" "2J", "?2J"},                       // CSI as one byte
        {"\xC2\x9B" "2J", "?2J"},                   // CSI in UTF-8
        {"\x1B[2J\x7F", "?[2J?"},                  // ESC and DEL
        {"\x85\x80\x9F", "???"},                   // NEL, and C1 bytes that are no UTF-8
        {"\xE2\x80\x94 \xC3\xA9t\xC3\xA9", "\xE2\x80\x94 \xC3\xA9t\xC3\xA9"},  // a dash and accents in UTF-8
        {"\xE2\x80", "\xE2?"},                      // a UTF-8 character cut short
        {"\xA0\xFF\xC2", "\xA0\xFF\xC2"},             // bytes above the controls stay
    };
    for (const Case& c : cases) {
        fs::remove(dir / "run.log");
        write_bytes(dir / "NODELIST.115", crlf(two_zones));
        set_date(dir / "NODELIST.115", 2026, 4, 17);
        write_bytes(dir / "NODEDIFF.122", crlf({two_zones[0], "D1", "A1", ";A new list", "X" + c.command}));
        set_date(dir / "NODEDIFF.122", 2026, 4, 24);
        const RunResult r = run("SOURCELIST NODELIST\nNODEDIFF NODEDIFF\nTARGETLIST SHORT\nINCLUDE_NET 203\nLOGFILE run.log\n");
        EXPECT_EQ(r.status, 1) << r.err;
        const std::vector<std::string> logged = lines();
        ASSERT_GE(logged.size(), 2u);
        EXPECT_EQ(logged[logged.size() - 2], "! Error applying NODEDIFF.122: command cannot be read: X" + c.logged)
            << c.logged;
    }
}

TEST_F(Log, TimeStampsFollowTheTimeZone) {
    write_bytes(dir / "NODELIST.115", crlf(two_zones));
    write_bytes(dir / "my.ctl", job + "LOGFILE run.log\n");
    const auto hour_in = [&](const std::string& tz) {
        fs::remove(dir / "run.log");
        run_in(dir.path(), pelvan_program(), {"my.ctl"}, {"TZ=" + tz});
        return std::stoi(read_bytes(dir / "run.log").substr(12, 2));
    };
    const int utc = hour_in("UTC0"), ahead = hour_in("XYZ-5");
    // A run across an hour's turn may see one more hour.
    EXPECT_TRUE((ahead - utc + 24) % 24 == 5 || (ahead - utc + 24) % 24 == 6) << utc << " " << ahead;
}

}  // namespace
