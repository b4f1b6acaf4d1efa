// Whole runs as a careful tester attacks them: every file call failed in
// turn, SIGKILL at every step, two runs on one target, signals, a size
// limit, links and special files at the list names, and long names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

namespace {

using namespace testing_support;

// A list of some hundred kilobytes, so that a run makes many reads and
// writes; net 5 and the zone part are taken.
std::string big_list() {
    std::string list = ";A test list\r\nZone,1,Zone_1,Town,Op,1-1,9600\r\n";
    for (int n = 1; n <= 3000; ++n) list += "," + std::to_string(n) + ",Node_" + std::to_string(n) + ",Town,Op,1-1,9600\r\n";
    list += "Region,2,Region_2,Town,Op,1-1,9600\r\n";
    for (int n = 1; n <= 3000; ++n) list += "," + std::to_string(n) + ",Other,Town,Op,1-1,9600\r\n";
    list += "Host,5,Net_5,Town,Op,1-1,9600\r\n";
    for (int n = 1; n <= 3000; ++n) list += "," + std::to_string(n) + ",Net5,Town,Op,1-1,9600\r\n";
    return list;
}

const std::string control_text = "SOURCELIST NODELIST\r\nTARGETLIST SHORT\r\nINCLUDE_NET 5\r\n";
const std::string old_list = ";A            ** Shortlist **          0\r\n";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool good_header(const std::string& list) {
    return list.rfind(";A            ** Shortlist **          ", 0) == 0 && list.find("\r\n") != std::string::npos;
}

// A folder holding the source, the control file and an old target, and
// what a good run makes of them. The check file each run makes is gone
// again when it ends, however it ends.
class Runs : public ::testing::Test {
protected:
    TempDir dir;
    std::string source = big_list();
    std::map<std::string, std::string> before;

    void SetUp() override {
        write_bytes(dir / "NODELIST.115", source);
        write_bytes(dir / "my.ctl", control_text);
        write_bytes(dir / "SHORT.115", old_list);
        for (const std::string& name : dir.names()) before[name] = read_bytes(dir / name);
    }

    std::vector<std::string> shim_env(const std::vector<std::string>& more) const {
        std::vector<std::string> env = {"LD_PRELOAD=" PELVAN_FAULT_SHIM, "ASAN_OPTIONS=verify_asan_link_order=0",
                                        "LC_ALL=C"};
        env.insert(env.end(), more.begin(), more.end());
        return env;
    }

    RunResult run(const std::vector<std::string>& env = {}) { return run_in(dir.path(), pelvan_program(), {"my.ctl"}, env); }

    // The file calls a good run makes, in order, and the list it makes.
    std::vector<std::string> calls_of_a_good_run(std::string& good_list) {
        TempDir copy;
        for (const auto& [name, bytes] : before) write_bytes(copy / name, bytes);
        const std::string log = (copy.path() / ".." / (copy.path().filename().string() + ".log")).string();
        const RunResult r = run_in(copy.path(), pelvan_program(), {"my.ctl"}, shim_env({"PELVAN_SHIM_LOG=" + log}));
        EXPECT_EQ(r.status, 0) << r.err;
        good_list = read_bytes(copy / "SHORT.115");
        std::vector<std::string> calls = lines_of(read_bytes(log));
        fs::remove(log);
        return calls;
    }

    // Everything but the target as before the run, and no file of the
    // run's own left over.
    void expect_untouched_but_the_target(const std::string& what) {
        std::vector<std::string> names;
        for (const auto& [name, bytes] : before) names.push_back(name);
        EXPECT_EQ(dir.names(), names) << what;
        for (const auto& [name, bytes] : before)
            if (name != "SHORT.115") {
                EXPECT_EQ(read_bytes(dir / name), bytes) << what << ": " << name;
            }
    }

    // The source replaced by a ZIP archive holding it.
    void zip_the_source() {
        fs::remove(dir / "NODELIST.115");
        make_archive("deflated", dir / "NODELIST.Z15", source, "NODELIST.115");
        before.clear();
        for (const std::string& name : dir.names()) before[name] = read_bytes(dir / name);
    }

    // Each call a good run makes, failed in turn.
    void every_failed_call_is_reported() {
        std::string good;
        const std::vector<std::string> calls = calls_of_a_good_run(good);
        ASSERT_TRUE(good_header(good));
        ASSERT_GT(calls.size(), 20u);
        for (const char* kind : {"open", "read", "write", "pwrite", "fsync", "close", "rename", "readdir", "fchmod", "mkostemp"})
            EXPECT_NE(std::find(calls.begin(), calls.end(), kind), calls.end()) << kind << " never counted";
        bool renamed = false;
        for (size_t n = 1; n <= calls.size(); ++n) {
            const std::string what = "call " + std::to_string(n) + " (" + calls[n - 1] + ")";
            const RunResult r = run(shim_env({"PELVAN_FAIL_AT=" + std::to_string(n)}));
            // Exit 1 means the old list stands; after the rename the run
            // succeeded, and a failure to make it durable is only a warning.
            if (renamed) {
                EXPECT_EQ(r.status, 0) << what;
                if (calls[n - 1] == "fsync") {
                    EXPECT_EQ(r.err, "Warning, SHORT.115 is in place but may not survive a crash: Input/output error\n") << what;
                }
            } else {
                EXPECT_EQ(r.status, 1) << what;
                EXPECT_FALSE(r.err.empty()) << what;
            }
            EXPECT_TRUE(r.err.empty() || r.err.ends_with("\n")) << what;
            // A directory that cannot be read is never taken for one without a list.
            if (calls[n - 1] == "opendir" || calls[n - 1] == "readdir") {
                EXPECT_EQ(r.err, "Error reading .: Input/output error\n") << what;
            }
            expect_untouched_but_the_target(what);
            // Once the new list is in place, only making that durable can fail:
            // reported, with the new list standing whole.
            EXPECT_EQ(read_bytes(dir / "SHORT.115"), renamed ? good : old_list) << what;
            if (calls[n - 1] == "rename") renamed = true;
            if (r.out.find("Calculating CRC") != std::string::npos) {
                EXPECT_TRUE(r.out.ends_with("Finished\n")) << what;
            }
            write_bytes(dir / "SHORT.115", old_list);
        }
    }

    bool temp_left() const {
        for (const std::string& name : dir.names())
            if (name.rfind(".pelvan-", 0) == 0) return true;
        return false;
    }
};

TEST_F(Runs, EveryFailedFileCallIsReportedAndLosesNothing) { every_failed_call_is_reported(); }

// The same with the source as it is shipped, zipped: a failed read of the
// archive is as much an error as one of a list.
TEST_F(Runs, EveryFailedFileCallOfAZippedSourceIsReported) {
    zip_the_source();
    std::string good;
    const std::vector<std::string> calls = calls_of_a_good_run(good);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "pread"), calls.end()) << "the archive was never read";
    every_failed_call_is_reported();
}

// A week's run with its diffs: the list brought up to date, the short list
// and the diff for downlinks. With every file call failed in turn, each of
// the three new files is either absent or whole, and nothing else changes.
// The folder of a week's run: last week's full list and short list, this
// week's diff, and a control file that also asks for the diff for
// downlinks (with `more` control lines after). Gives the new full list.
std::string make_weekly_folder(const TempDir& dir, const std::string& source, const std::string& more = "") {
    const std::string body = source.substr(source.find("\r\n") + 2);
    const std::string old_full = ";A week 108 : " + std::to_string(crc16(body)) + "\r\n" + body;
    const std::string extra = ",3001,Net5,Town,Op,1-1,9600\r\n";
    const std::string new_header = ";A week 115 : " + std::to_string(crc16(body + extra));
    const size_t old_lines = lines_of(old_full).size();
    const std::string diff = crlf({";A week 108 : " + std::to_string(crc16(body)), "D1", "A1", new_header,
                                   "C" + std::to_string(old_lines - 1), "A1"}) + extra;
    for (const std::string& name : dir.names()) fs::remove(dir / name);
    write_bytes(dir / "NODELIST.108", old_full);
    write_bytes(dir / "NODEDIFF.115", diff);
    write_bytes(dir / "SHORT.108", ";A Shortlist of week 108 : 00000\r\nZone,1,Zone_1,Town,Op,1-1,9600\r\n");
    write_bytes(dir / "SHORT", "");
    write_bytes(dir / "my.ctl", "SOURCELIST NODELIST\r\nNODEDIFF NODEDIFF\r\nTARGETLIST SHORT\r\nHEADER STANDARD\r\n"
                                "TARGETDIFF SHORTDIF\r\nINCLUDE_NET 5\r\n" + more);
    set_date(dir / "NODELIST.108", 2026, 4, 17);
    set_date(dir / "SHORT.108", 2026, 4, 17);
    set_date(dir / "NODEDIFF.115", 2026, 4, 24);
    return new_header + "\r\n" + body + extra + "\x1A";
}

const std::vector<std::string> weekly_made = {"NODELIST.115", "SHORT.115", "SHORTDIF.115"};

TEST_F(Runs, WeeklyDiffRunFailedAtEveryFileCallLeavesEveryOldListOrEveryNewOne) {
    const std::string new_full = make_weekly_folder(dir, source);
    const std::vector<std::string>& made = weekly_made;
    std::map<std::string, std::string> kept;
    for (const std::string& name : dir.names()) kept[name] = read_bytes(dir / name);

    const std::string log = (dir.path() / ".." / (dir.path().filename().string() + ".log")).string();
    const RunResult good_run = run(shim_env({"PELVAN_SHIM_LOG=" + log}));
    ASSERT_EQ(good_run.status, 0) << good_run.err;
    std::map<std::string, std::string> good;
    for (const std::string& name : made) good[name] = read_bytes(dir / name);
    ASSERT_EQ(good["NODELIST.115"], new_full);
    const std::vector<std::string> calls = lines_of(read_bytes(log));
    fs::remove(log);
    ASSERT_GT(calls.size(), 20u);
    // The renames are on disk only once their folder is.
    const auto last_rename = std::find(calls.rbegin(), calls.rend(), "rename");
    ASSERT_NE(last_rename, calls.rend());
    EXPECT_NE(std::find(calls.rbegin(), last_rename, "fsync"), last_rename) << "no folder made durable after the renames";

    // A full disk at any call, the short list's writes after the full list's
    // included.
    for (size_t n = 1; n <= calls.size(); ++n) {
        for (const std::string& name : made) fs::remove(dir / name);
        const std::string what = "call " + std::to_string(n) + " (" + calls[n - 1] + ")";
        const RunResult r =
            run(shim_env({"PELVAN_FAIL_AT=" + std::to_string(n), "PELVAN_FAIL_ERRNO=" + std::to_string(ENOSPC)}));
        // 1 while the old short list stands; 2 once it is new and only the
        // diff failed; 0 with a warning where a new file stands but its
        // folder could not be made durable.
        const bool short_list_new = fs::exists(dir / "SHORT.115");
        if (r.status == 0) {
            EXPECT_NE(r.err.find("may not survive a crash"), std::string::npos) << what;
        } else {
            EXPECT_EQ(r.status, short_list_new ? 2 : 1) << what << ": " << r.err;
        }
        EXPECT_TRUE(!r.err.empty() && r.err.ends_with("\n")) << what;
        EXPECT_FALSE(temp_left()) << what;
        // Exit 1: every list as it was; 0 and 2: every new list in place.
        EXPECT_EQ(fs::exists(dir / "NODELIST.115"), r.status != 1) << what;
        EXPECT_EQ(fs::exists(dir / "SHORT.115"), r.status != 1) << what;
        for (const std::string& name : made)
            if (fs::exists(dir / name)) {
                EXPECT_EQ(read_bytes(dir / name), good[name]) << what << ": " << name;
            }
        for (const auto& [name, bytes] : kept) EXPECT_EQ(read_bytes(dir / name), bytes) << what << ": " << name;
    }
}

// Killed at any step of a week's run, the run leaves the old lists, the new
// full list alone (the next run cuts the short list from it again), or both
// new lists; never a new short list beside an old full list. The next good
// run then clears whatever the killed one left beside its outputs.
// Beside its outputs a run removes only what a dead run of its own left: a
// file under the program's own names that no living run holds locked.
TEST_F(Runs, TheSweepTakesOnlyWhatADeadRunLeft) {
    write_bytes(dir / "my.ctl", control_text + "LOGFILE run.log\r\n");
    before["my.ctl"] = read_bytes(dir / "my.ctl");
    write_bytes(dir / ".pelvan-dead01", "half a list");
    write_bytes(dir / ".pelvan-alive1", "a living run's");
    write_bytes(dir / ".pelvan-toolong", "another name");
    fs::create_directory(dir / ".pelvan-folder");
    fs::create_symlink("SHORT.115", dir / ".pelvan-link01");
    // Another user's, where the run may make one (as root).
    const bool as_root = ::geteuid() == 0;
    if (as_root) {
        write_bytes(dir / ".pelvan-other1", "another user's");
        ASSERT_EQ(::chown((dir / ".pelvan-other1").c_str(), 65534, 65534), 0);
    }
    const int alive = ::open((dir / ".pelvan-alive1").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(alive, 0);
    ASSERT_EQ(::flock(alive, LOCK_SH), 0);
    const RunResult r = run();
    ::close(alive);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(dir / ".pelvan-dead01"));
    for (const char* stays : {".pelvan-alive1", ".pelvan-toolong", ".pelvan-folder"})
        EXPECT_TRUE(fs::exists(dir / stays)) << stays;
    EXPECT_TRUE(fs::is_symlink(dir / ".pelvan-link01"));
    if (as_root) {
        EXPECT_TRUE(fs::exists(dir / ".pelvan-other1"));
    }
    const std::string log = read_bytes(dir / "run.log");
    EXPECT_NE(log.find("Removed .pelvan-dead01, left by a run that ended early"), std::string::npos) << log;
    EXPECT_EQ(log.find("Removed .pelvan-alive1"), std::string::npos) << log;
}

TEST_F(Runs, WeeklyRunKilledAtAnyStepLeavesNothingThatLasts) {
    make_weekly_folder(dir, source, "LOGFILE run.log\r\n");
    fs::remove(dir / "SHORT");
    const std::string log = (dir.path() / ".." / (dir.path().filename().string() + ".log")).string();
    ASSERT_EQ(run(shim_env({"PELVAN_SHIM_LOG=" + log})).status, 0);
    std::map<std::string, std::string> good;
    for (const std::string& name : weekly_made) good[name] = read_bytes(dir / name);
    const size_t calls = lines_of(read_bytes(log)).size();
    fs::remove(log);
    size_t swept = 0;
    for (size_t n = 1; n <= calls; ++n) {
        const std::string what = "killed before call " + std::to_string(n);
        for (const std::string& name : weekly_made) fs::remove(dir / name);
        fs::remove(dir / "run.log");
        const RunResult killed = run(shim_env({"PELVAN_KILL_AT=" + std::to_string(n)}));
        ASSERT_EQ(killed.status, 128 + SIGKILL) << what;
        EXPECT_FALSE(fs::exists(dir / "SHORT.115") && !fs::exists(dir / "NODELIST.115")) << what;
        for (const std::string name : {"NODELIST.115", "SHORT.115"})
            if (fs::exists(dir / name)) {
                EXPECT_EQ(read_bytes(dir / name), good[name]) << what << ": " << name;
            }
        const bool left = temp_left();
        // Only a kill within the check itself, between the file's creation
        // and its removal, leaves the check file; the next run tells it.
        const bool check_file_left = fs::exists(dir / "SHORT");
        const RunResult next = run();
        EXPECT_EQ(next.status, 0) << what << ": " << next.err;
        EXPECT_FALSE(temp_left()) << what;
        EXPECT_EQ(next.err.find("Warning, empty file SHORT") != std::string::npos, check_file_left) << what;
        fs::remove(dir / "SHORT");
        for (const std::string& name : weekly_made) EXPECT_EQ(read_bytes(dir / name), good[name]) << what << ": " << name;
        const bool told = read_bytes(dir / "run.log").find("left by a run that ended early") != std::string::npos;
        EXPECT_EQ(told, left) << what;
        swept += left;
    }
    EXPECT_GT(swept, 0u);
}

// A list, diff or earlier short list that cannot be looked at, or a read
// that gives nothing short of a file's end, is a failed read: never an
// empty file, a shorter chain or "no earlier short list". Each call of a
// week's run that looks at or reads a file, failed in turn: the run either
// makes exactly what a good run makes, or fails, saying so on the standard
// error stream and in the log, with exit 2 only once the new short list
// stands.
TEST_F(Runs, AnUnreadableMemberIsNeverTakenForNoData) {
    // As the files are shipped too: the diff zipped, the list gzipped.
    enum class Packing { none, zipped_diff, gzipped_list };
    for (const Packing packing : {Packing::none, Packing::zipped_diff, Packing::gzipped_list}) {
        make_weekly_folder(dir, source, "LOGFILE run.log\r\n");
        std::string diff_name = "NODEDIFF.115", list_name = "NODELIST.108";
        if (packing == Packing::zipped_diff) {
            diff_name = "NODEDIFF.Z15";
            make_archive("deflated", dir / diff_name, read_bytes(dir / "NODEDIFF.115"), "NODEDIFF.115");
            fs::remove(dir / "NODEDIFF.115");
        }
        if (packing == Packing::gzipped_list) {
            list_name = "NODELIST.G08";
            make_archive("gzip", dir / list_name, read_bytes(dir / "NODELIST.108"), "NODELIST.108");
            fs::remove(dir / "NODELIST.108");
        }
        const auto set_dates = [&] {
            set_date(dir / list_name, 2026, 4, 17);
            set_date(dir / "SHORT.108", 2026, 4, 17);
            set_date(dir / diff_name, 2026, 4, 24);
        };
        set_dates();
        std::map<std::string, std::string> kept;
        for (const std::string& name : dir.names()) kept[name] = read_bytes(dir / name);
        const std::string calls_log = (dir.path() / ".." / (dir.path().filename().string() + ".log")).string();
        const RunResult good_run = run(shim_env({"PELVAN_COUNT_STATS=1", "PELVAN_SHIM_LOG=" + calls_log}));
        ASSERT_EQ(good_run.status, 0) << diff_name << ": " << good_run.err;
        std::map<std::string, std::string> good;
        for (const std::string& name : weekly_made) good[name] = read_bytes(dir / name);
        const std::vector<std::string> calls = lines_of(read_bytes(calls_log));
        fs::remove(calls_log);
        for (const char* kind : {"stat", "fstat", "read", "pread"})
            ASSERT_NE(std::find(calls.begin(), calls.end(), kind), calls.end()) << kind << " never counted";

        struct Fault {
            const char* what;
            std::vector<std::string> kinds;  // the calls it befalls
            std::vector<std::string> env;
        } faults[] = {
            {"failed", {"stat", "lstat", "fstat", "open", "read", "pread", "readdir"}, {}},
            {"empty", {"read", "pread"}, {"PELVAN_FAIL_EMPTY=1"}},
        };
        for (const Fault& fault : faults)
            for (size_t n = 1; n <= calls.size(); ++n) {
                if (std::find(fault.kinds.begin(), fault.kinds.end(), calls[n - 1]) == fault.kinds.end()) continue;
                for (const auto& [name, bytes] : kept) write_bytes(dir / name, bytes);
                set_dates();
                for (const std::string& name : weekly_made) fs::remove(dir / name);
                fs::remove(dir / "run.log");
                const std::string what =
                    list_name + " and " + diff_name + ", " + fault.what + " " + calls[n - 1] + " (call " + std::to_string(n) + ")";
                std::vector<std::string> env = fault.env;
                env.push_back("PELVAN_COUNT_STATS=1");
                env.push_back("PELVAN_FAIL_AT=" + std::to_string(n));
                const RunResult r = run(shim_env(env));
                const bool short_list_new = fs::exists(dir / "SHORT.115");
                if (r.status == 0) {
                    for (const std::string& name : weekly_made)
                        EXPECT_TRUE(fs::exists(dir / name) && read_bytes(dir / name) == good[name])
                            << what << ": " << name << " is not what a good run makes; " << r.err;
                    continue;
                }
                EXPECT_EQ(r.status, short_list_new ? 2 : 1) << what << ": " << r.err;
                const std::vector<std::string> said = lines_of(r.err);
                ASSERT_FALSE(said.empty()) << what;
                // Before the control file is read, no log is known.
                if (!fs::exists(dir / "run.log")) continue;
                EXPECT_EQ(said.back().rfind("Error", 0), 0u) << what << ": " << r.err;
                EXPECT_NE(read_bytes(dir / "run.log").find(said.back()), std::string::npos) << what << ": " << r.err;
            }
    }
}

// Another list under the full list's name is never replaced, whichever
// look at it or read of it fails.
TEST_F(Runs, AnotherListUnderTheFullListsNameStandsWhateverFails) {
    make_weekly_folder(dir, source);
    const std::string other = ";A another network's list\r\nZone,9,Z\r\n";
    write_bytes(dir / "NODELIST.115", other);
    set_date(dir / "NODELIST.115", 2026, 4, 10);  // older than the list: not the source
    std::map<std::string, std::string> kept;
    for (const std::string& name : dir.names()) kept[name] = read_bytes(dir / name);
    const std::string calls_log = (dir.path() / ".." / (dir.path().filename().string() + ".log")).string();
    const RunResult refused = run(shim_env({"PELVAN_COUNT_STATS=1", "PELVAN_SHIM_LOG=" + calls_log}));
    ASSERT_EQ(refused.status, 1);
    ASSERT_NE(refused.err.find("Error, NODELIST.115 exists and is another list, not replaced\n"), std::string::npos)
        << refused.err;
    const std::vector<std::string> calls = lines_of(read_bytes(calls_log));
    fs::remove(calls_log);
    for (size_t n = 1; n <= calls.size(); ++n) {
        if (calls[n - 1] != "stat" && calls[n - 1] != "lstat" && calls[n - 1] != "fstat" && calls[n - 1] != "open" &&
            calls[n - 1] != "read" && calls[n - 1] != "pread")
            continue;
        for (const auto& [name, bytes] : kept) write_bytes(dir / name, bytes);
        set_date(dir / "NODELIST.108", 2026, 4, 17);
        set_date(dir / "SHORT.108", 2026, 4, 17);
        set_date(dir / "NODEDIFF.115", 2026, 4, 24);
        set_date(dir / "NODELIST.115", 2026, 4, 10);
        const RunResult r = run(shim_env({"PELVAN_COUNT_STATS=1", "PELVAN_FAIL_AT=" + std::to_string(n)}));
        const std::string what = calls[n - 1] + " (call " + std::to_string(n) + ") failed";
        EXPECT_EQ(r.status, 1) << what << ": " << r.err;
        EXPECT_EQ(read_bytes(dir / "NODELIST.115"), other) << what;
        EXPECT_FALSE(fs::exists(dir / "SHORT.115")) << what;
    }
}

// A FIFO swapped in for the list, the diff or the earlier short list at
// any moment of a week's run, after the search found them as files, never
// holds the run: it makes what a good run makes (the file was read by then),
// or fails, and where it met the FIFO it names it.
TEST_F(Runs, AFifoSwappedInForAnyFileReadNeverHoldsTheRun) {
    make_weekly_folder(dir, source);
    std::map<std::string, std::string> kept;
    for (const std::string& name : dir.names()) kept[name] = read_bytes(dir / name);
    const std::string calls_log = (dir.path() / ".." / (dir.path().filename().string() + ".log")).string();
    ASSERT_EQ(run(shim_env({"PELVAN_SHIM_LOG=" + calls_log})).status, 0);
    std::map<std::string, std::string> good;
    for (const std::string& name : weekly_made) good[name] = read_bytes(dir / name);
    const std::vector<std::string> calls = lines_of(read_bytes(calls_log));
    fs::remove(calls_log);
    for (const std::string swapped : {"NODELIST.108", "NODEDIFF.115", "SHORT.108"}) {
        size_t refused = 0;
        for (size_t n = 1; n <= calls.size(); ++n) {
            if (calls[n - 1] != "open") continue;
            for (const auto& [name, bytes] : kept) {
                fs::remove(dir / name);
                write_bytes(dir / name, bytes);
            }
            set_date(dir / "NODELIST.108", 2026, 4, 17);
            set_date(dir / "SHORT.108", 2026, 4, 17);
            set_date(dir / "NODEDIFF.115", 2026, 4, 24);
            for (const std::string& name : weekly_made) fs::remove(dir / name);
            const std::string what = swapped + " before call " + std::to_string(n);
            const RunResult r = run(shim_env({"PELVAN_SWAP_AT=" + std::to_string(n), "PELVAN_SWAP_NAME=" + swapped,
                                              "PELVAN_ALARM=20"}));
            ASSERT_NE(r.status, 128 + SIGALRM) << what << ": the run hung";
            // A FIFO there before a search is no member: the run goes on
            // without it (no diff, or no earlier short list).
            if (r.status == 0) {
                for (const std::string& name : weekly_made)
                    if (fs::exists(dir / name)) {
                        EXPECT_EQ(read_bytes(dir / name), good[name]) << what << ": " << name;
                    }
                continue;
            }
            EXPECT_TRUE(r.status == 1 || r.status == 2) << what << ": " << r.err;
            EXPECT_FALSE(r.err.empty()) << what;
            const size_t at = r.err.find(": not a regular file");
            if (at == std::string::npos) continue;
            ++refused;
            const size_t line = r.err.rfind('\n', at);
            EXPECT_NE(r.err.substr(line == std::string::npos ? 0 : line + 1, at).find(swapped), std::string::npos)
                << what << ": " << r.err;
        }
        EXPECT_GT(refused, 0u) << swapped << " was never met as a FIFO";
    }
}

// A packed source is unpacked once, as the scan reads it: choosing it and
// reading its first line unpack no more than that line.
TEST_F(Runs, APackedSourceIsUnpackedOnce) {
    std::string list = ";A big list\r\nZone,1,Zone_1,Town,Op,1-1,9600\r\n";
    uint32_t seed = 12345;
    for (int n = 1; n <= 120000; ++n) {
        seed = seed * 1103515245u + 12345u;
        list += "," + std::to_string(n) + ",Node_" + std::to_string(seed % 1000003) + ",Town_" + std::to_string(seed >> 20) +
                ",Op,1-" + std::to_string(seed % 997) + ",9600\r\n";
    }
    for (const char* kind : {"deflated", "gzip"}) {
        fs::remove(dir / "NODELIST.115");
        fs::remove(dir / "NODELIST.Z15");
        make_archive(kind, dir / "NODELIST.Z15", list, "NODELIST.115");
        const uintmax_t packed = fs::file_size(dir / "NODELIST.Z15");
        const std::string calls_log = (dir.path() / ".." / (dir.path().filename().string() + ".log")).string();
        const RunResult r = run(shim_env({"PELVAN_SHIM_LOG=" + calls_log}));
        ASSERT_EQ(r.status, 0) << kind << ": " << r.err;
        const std::vector<std::string> calls = lines_of(read_bytes(calls_log));
        fs::remove(calls_log);
        const size_t preads = static_cast<size_t>(std::count(calls.begin(), calls.end(), "pread"));
        // The packed data is read 64 KiB at a time, once; each of the four
        // looks into the archive (its kind, its member, the first line and
        // the scan) reads its directory or header again in some five reads.
        const size_t once = static_cast<size_t>(packed / 65536 + 1);
        ASSERT_GT(once, 20u) << kind << ": the archive is too small to tell";
        EXPECT_LE(preads, once + 20) << kind << ": " << packed << " bytes packed";
    }
}

TEST_F(Runs, KilledAtAnyStepLeavesTheOldListOrTheWholeNewOne) {
    std::string good;
    const std::vector<std::string> calls = calls_of_a_good_run(good);
    for (size_t n = 1; n <= calls.size() + 1; ++n) {
        const RunResult r = run(shim_env({"PELVAN_KILL_AT=" + std::to_string(n)}));
        const std::string target = read_bytes(dir / "SHORT.115");
        EXPECT_TRUE(target == old_list || target == good) << "killed before call " << n;
        EXPECT_EQ(r.status, n <= calls.size() ? 128 + SIGKILL : 0) << n;
        // At most an unreferenced new file is left; cleared so that every
        // run sees the same folder.
        for (const std::string& name : dir.names())
            if (name.rfind(".pelvan-", 0) == 0 || name == "SHORT") fs::remove(dir / name);
        expect_untouched_but_the_target("killed before call " + std::to_string(n));
        write_bytes(dir / "SHORT.115", old_list);
    }
}

// Killed at any step, a run that keeps a log has in it every line that it
// logged before, whole: each reached the file as it was logged.
TEST_F(Runs, KilledAtAnyStepLosesNoLoggedLine) {
    write_bytes(dir / "my.ctl", control_text + "LOGFILE run.log\r\nINCLUDE_NET 77\r\nINCLUDE_NET 78\r\n");
    before["my.ctl"] = read_bytes(dir / "my.ctl");
    // The lines without their stamps; the log must end with a whole line.
    const auto texts = [&](const std::string& what) {
        const std::string log = fs::exists(dir / "run.log") ? read_bytes(dir / "run.log") : "";
        EXPECT_TRUE(log.empty() || log.back() == '\n') << what;
        std::vector<std::string> found;
        for (const std::string& line : lines_of(log)) found.push_back(line.substr(0, 1) + line.substr(line.find(" PELV ")));
        return found;
    };
    std::string good;
    const std::vector<std::string> calls = calls_of_a_good_run(good);
    ASSERT_EQ(run().status, 0);
    const std::vector<std::string> all = texts("a good run");
    ASSERT_EQ(all.size(), 9u);  // begin, control file, source, target, added, two warnings, CRC, end
    size_t kept = 0;
    for (size_t n = 1; n <= calls.size() + 1; ++n) {
        fs::remove(dir / "run.log");
        const RunResult r = run(shim_env({"PELVAN_KILL_AT=" + std::to_string(n)}));
        EXPECT_EQ(r.status, n <= calls.size() ? 128 + SIGKILL : 0) << n;
        const std::string what = "killed before call " + std::to_string(n);
        const std::vector<std::string> logged = texts(what);
        ASSERT_LE(logged.size(), all.size()) << what;
        EXPECT_EQ(logged, std::vector<std::string>(all.begin(), all.begin() + logged.size())) << what;
        EXPECT_GE(logged.size(), kept) << what;  // a later kill loses no line an earlier one kept
        kept = logged.size();
        for (const std::string& name : dir.names())
            if (name.rfind(".pelvan-", 0) == 0 || name == "SHORT") fs::remove(dir / name);
        write_bytes(dir / "SHORT.115", old_list);
    }
    EXPECT_EQ(kept, all.size());
}

// A write to the log that fails (a full disk) costs one warning, and the
// run makes its list all the same.
TEST_F(Runs, AFailedWriteToTheLogCostsOneWarning) {
    write_bytes(dir / "my.ctl", control_text + "LOGFILE run.log\r\nINCLUDE_NET 77\r\nINCLUDE_NET 78\r\n");
    before["my.ctl"] = read_bytes(dir / "my.ctl");
    std::string good;
    const std::vector<std::string> calls = calls_of_a_good_run(good);
    const std::string warning = "Warning, can't write log file run.log: No space left on device\n";
    size_t failed_log_writes = 0;
    for (size_t n = 1; n <= calls.size(); ++n) {
        if (calls[n - 1] != "write") continue;
        fs::remove(dir / "run.log");
        const RunResult r =
            run(shim_env({"PELVAN_FAIL_AT=" + std::to_string(n), "PELVAN_FAIL_ERRNO=" + std::to_string(ENOSPC)}));
        if (r.err.find(warning) == std::string::npos) continue;
        ++failed_log_writes;
        const std::string what = "write " + std::to_string(n) + " failed";
        EXPECT_EQ(r.status, 0) << what;
        EXPECT_EQ(r.err.find(warning), r.err.rfind(warning)) << what;
        EXPECT_EQ(read_bytes(dir / "SHORT.115"), good) << what;
        write_bytes(dir / "SHORT.115", old_list);
    }
    // One write for each of the nine lines, but the first carries the two
    // that waited for the control file to be read.
    EXPECT_EQ(failed_log_writes, 7u);
}

TEST_F(Runs, TwoRunsAtOnceGiveOneWholeList) {
    std::string good;
    calls_of_a_good_run(good);
    for (const char* side : {"a", "b"}) {
        fs::create_directory(dir / side);
        write_bytes(dir / side / "my.ctl", "SOURCELIST ../NODELIST\r\nTARGETLIST ../SHORT\r\nINCLUDE_NET 5\r\n");
    }
    for (int round = 0; round < 20; ++round) {
        RunResult a, b;
        std::thread first([&] { a = run_in(dir / "a", pelvan_program(), {"my.ctl"}); });
        std::thread second([&] { b = run_in(dir / "b", pelvan_program(), {"my.ctl"}); });
        first.join();
        second.join();
        EXPECT_EQ(a.status, 0) << a.err;
        EXPECT_EQ(b.status, 0) << b.err;
        ASSERT_EQ(read_bytes(dir / "SHORT.115"), good) << "round " << round;
        EXPECT_FALSE(temp_left());
    }
}

// SIGTERM, SIGINT and SIGHUP stop the run, saying so on the standard error
// stream and in the log, which it closes; the new file goes, the old list
// stands. SIGQUIT still ends it at once, as its default does.
TEST_F(Runs, EndingSignalsStopTheRunSayingSo) {
    write_bytes(dir / "my.ctl", control_text + "LOGFILE run.log\r\n");
    before["my.ctl"] = read_bytes(dir / "my.ctl");
    std::string good;
    const std::vector<std::string> calls = calls_of_a_good_run(good);
    // A write of the scan: the new file exists and is not yet in place.
    const auto created = std::find(calls.begin(), calls.end(), "mkostemp");
    ASSERT_NE(created, calls.end());
    const size_t during_scan = static_cast<size_t>(std::find(created, calls.end(), "write") - calls.begin()) + 1;
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        fs::remove(dir / "run.log");
        const RunResult r = run(shim_env({"PELVAN_KILL_AT=" + std::to_string(during_scan),
                                          "PELVAN_KILL_SIGNAL=" + std::to_string(signal)}));
        EXPECT_FALSE(temp_left()) << strsignal(signal);
        EXPECT_EQ(read_bytes(dir / "SHORT.115"), old_list);
        if (signal == SIGQUIT) {
            EXPECT_EQ(r.status, 128 + signal);
            continue;
        }
        const std::string message = "Error, stopped by signal " + std::to_string(signal);
        EXPECT_EQ(r.status, 1) << strsignal(signal);
        EXPECT_TRUE(r.err.ends_with(message + "\n")) << strsignal(signal) << ": " << r.err;
        const std::vector<std::string> logged = lines_of(read_bytes(dir / "run.log"));
        ASSERT_GE(logged.size(), 2u) << strsignal(signal);
        EXPECT_TRUE(logged[logged.size() - 2].ends_with(" PELV " + message)) << logged[logged.size() - 2];
        EXPECT_TRUE(logged.back().ends_with(" PELV End, exit status 1")) << logged.back();
    }
}

// A stop signal at any step of a week's run: exit 1 with every old list
// standing, or exit 2 once every new one does; never a new file left
// behind, and always the message, unless the run had already finished.
TEST_F(Runs, WeeklyRunStoppedAtAnyStepLeavesEveryOldListOrEveryNewOne) {
    make_weekly_folder(dir, source);
    const std::string log = (dir.path() / ".." / (dir.path().filename().string() + ".log")).string();
    ASSERT_EQ(run(shim_env({"PELVAN_SHIM_LOG=" + log})).status, 0);
    const size_t calls = lines_of(read_bytes(log)).size();
    fs::remove(log);
    for (size_t n = 1; n <= calls; ++n) {
        const std::string what = "SIGTERM before call " + std::to_string(n);
        for (const std::string& name : weekly_made) fs::remove(dir / name);
        const RunResult r =
            run(shim_env({"PELVAN_KILL_AT=" + std::to_string(n), "PELVAN_KILL_SIGNAL=" + std::to_string(SIGTERM)}));
        EXPECT_FALSE(temp_left()) << what;
        const bool told = r.err.ends_with("Error, stopped by signal 15\n");
        if (r.status == 0) {
            EXPECT_FALSE(told) << what;
            EXPECT_TRUE(r.out.ends_with("Finished\n")) << what;
        } else {
            EXPECT_TRUE(told) << what << ": " << r.err;
            EXPECT_TRUE(r.status == 1 || r.status == 2) << what << ": " << r.status;
        }
        EXPECT_EQ(fs::exists(dir / "NODELIST.115"), r.status != 1) << what;
        EXPECT_EQ(fs::exists(dir / "SHORT.115"), r.status != 1) << what;
    }
}

// While the new list is made durable, the status text before it waits in
// the output stream's buffer: a signal then still lets it and every
// warning out.
TEST_F(Runs, EndingSignalsLoseNoBufferedText) {
    write_bytes(dir / "my.ctl", control_text + "INCLUDE_NET 9999\r\nINCLUDE_NET 9998\r\n");
    before["my.ctl"] = read_bytes(dir / "my.ctl");
    std::string good;
    const std::vector<std::string> calls = calls_of_a_good_run(good);
    const auto synced = std::find(calls.begin(), calls.end(), "fsync");
    ASSERT_NE(synced, calls.end());
    const size_t at_fsync = static_cast<size_t>(synced - calls.begin()) + 1;
    for (int signal : {SIGTERM, SIGINT}) {
        const RunResult r = run(shim_env({"PELVAN_KILL_AT=" + std::to_string(at_fsync),
                                          "PELVAN_KILL_SIGNAL=" + std::to_string(signal)}));
        EXPECT_EQ(r.status, 1) << strsignal(signal);
        EXPECT_EQ(r.err,
                  "Warning, not found in NODELIST.115: INCLUDE_NET 9999\n"
                  "Warning, not found in NODELIST.115: INCLUDE_NET 9998\n"
                  "Error, stopped by signal " + std::to_string(signal) + "\n")
            << strsignal(signal);
        EXPECT_NE(r.out.find("Calculating CRC\n"), std::string::npos) << strsignal(signal) << ": " << r.out;
        EXPECT_FALSE(temp_left()) << strsignal(signal);
        EXPECT_EQ(read_bytes(dir / "SHORT.115"), old_list);
    }
}

// A reader that stops reading the warnings holds the run up, as it may; a
// signal must still end it, and still take its new files away.
TEST_F(Runs, AReaderThatStoppedDoesNotHoldUpAnEndingSignal) {
    std::string control = control_text;
    for (int n = 0; n < 20000; ++n) control += "INCLUDE_NET 9" + std::to_string(n) + "\r\n";
    write_bytes(dir / "my.ctl", control);
    before["my.ctl"] = control;
    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    const std::string program = pelvan_program();
    const std::string folder = dir.path().string();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (::chdir(folder.c_str()) != 0 || null < 0) ::_exit(127);
        ::dup2(null, 1);
        ::dup2(err[1], 2);
        ::close(err[0]);
        ::execl(program.c_str(), "pelvan", "my.ctl", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(err[1]);
    // The pipe full: the run now waits to write the rest of its warnings.
    int queued = 0;
    for (int i = 0; i < 1000 && queued < 60000; ++i) {
        ::usleep(10000);
        ::ioctl(err[0], FIONREAD, &queued);
    }
    EXPECT_GE(queued, 60000) << "the warnings never filled the pipe";
    ::kill(child, SIGTERM);
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 500 && ended == 0; ++i) {
        ended = ::waitpid(child, &status, WNOHANG);
        if (ended == 0) ::usleep(10000);
    }
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ::close(err[0]);
    EXPECT_NE(ended, 0) << "SIGTERM did not end the run within 5 s";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_FALSE(temp_left());
    expect_untouched_but_the_target("a stalled reader");
    EXPECT_EQ(read_bytes(dir / "SHORT.115"), old_list);
}

TEST_F(Runs, AFileSizeLimitIsAReportedWriteFailure) {
    const RunResult r = run_in(dir.path(), "/bin/sh", {"-c", "ulimit -f 64; exec \"$0\" my.ctl", pelvan_program()},
                               {"LC_ALL=C"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error writing SHORT.115: File too large\n");
    EXPECT_FALSE(temp_left());
    expect_untouched_but_the_target("ulimit");
    EXPECT_EQ(read_bytes(dir / "SHORT.115"), old_list);
}

// Links and special files under the check file's name and the target's.
TEST(SpecialNames, LinksAreReplacedOrLeftAndSpecialFilesRefused) {
    const bool root = ::geteuid() == 0;
    if (!root) std::cerr << "not root: the device node cases are left out (mknod needs root)\n";
    enum class Kind { link, dangling, fifo, socket, directory, device };
    struct Case {
        const char* what;
        Kind kind;
        bool at_check_file;  // under the check file's name, else the target's
        int status;
        std::string err;
    } cases[] = {
        {"check file is a link", Kind::link, true, 0, ""},
        {"check file is a dangling link", Kind::dangling, true, 0, ""},
        {"check file is a FIFO", Kind::fifo, true, 0, ""},
        {"check file is a socket", Kind::socket, true, 0, ""},
        {"check file is a device", Kind::device, true, 0, ""},
        {"check file is a directory", Kind::directory, true, 1,
         "Error, unable to create target list SHORT: Is a directory\n"},
        {"target is a link", Kind::link, false, 0, ""},
        {"target is a dangling link", Kind::dangling, false, 0, ""},
        {"target is a FIFO", Kind::fifo, false, 1, "Error can't create SHORT.115\n"},
        {"target is a socket", Kind::socket, false, 1, "Error can't create SHORT.115\n"},
        {"target is a device", Kind::device, false, 1, "Error can't create SHORT.115\n"},
        {"target is a directory", Kind::directory, false, 1, "Error can't create SHORT.115\n"},
    };
    for (const Case& c : cases) {
        if (c.kind == Kind::device && !root) continue;
        TempDir dir;
        write_bytes(dir / "NODELIST.115", crlf({"Zone,1,Z", ",1,N", "Host,5,H", ",1,M"}));
        write_bytes(dir / "my.ctl", control_text);
        write_bytes(dir / "victim", "keep");
        const fs::path at = dir / (c.at_check_file ? "SHORT" : "SHORT.115");
        switch (c.kind) {
            case Kind::link: fs::create_symlink("victim", at); break;
            case Kind::dangling: fs::create_symlink("nowhere", at); break;
            case Kind::fifo: ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); break;
            case Kind::directory: fs::create_directory(at); break;
            case Kind::device: ASSERT_EQ(::mknod(at.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0); break;
            case Kind::socket: {
                const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                const std::string relative = "SHORT" + std::string(c.at_check_file ? "" : ".115");
                const fs::path cwd = fs::current_path();
                fs::current_path(dir.path());
                std::strncpy(address.sun_path, relative.c_str(), sizeof address.sun_path - 1);
                EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
                fs::current_path(cwd);
                ::close(s);
                break;
            }
        }
        struct stat planted {};
        ::lstat(at.c_str(), &planted);
        const RunResult r = run_in(dir.path(), pelvan_program(), {"my.ctl"}, {"LC_ALL=C"});
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(read_bytes(dir / "victim"), "keep") << c.what;
        EXPECT_FALSE(fs::exists(dir / "nowhere")) << c.what;
        struct stat after {};
        ::lstat(at.c_str(), &after);
        if (c.at_check_file || c.status != 0) {
            EXPECT_EQ(after.st_ino, planted.st_ino) << c.what;
            EXPECT_EQ(after.st_mode, planted.st_mode) << c.what;
        } else {
            EXPECT_TRUE(S_ISREG(after.st_mode)) << c.what;  // the link replaced by the list
            EXPECT_TRUE(good_header(read_bytes(at))) << c.what;
        }
    }
}

TEST(SpecialNames, ExistingFilesUnderTheCheckFilesNameSurvive) {
    // (A target named among the source's family is a mistake in the control
    // file, found before the check.)
    for (const char* check_name : {"my.ctl", "link"}) {
        TempDir dir;
        const std::string list = crlf({"Zone,1,Z", ",1,N", "Host,5,H", ",1,M"});
        write_bytes(dir / "NODELIST.115", list);
        const std::string control = "SOURCELIST NODELIST\r\nTARGETLIST " + std::string(check_name) + "\r\nINCLUDE_NET 5\r\n";
        write_bytes(dir / "my.ctl", control);
        write_bytes(dir / "victim", "keep");
        fs::create_symlink("victim", dir / "link");
        const RunResult r = run_in(dir.path(), pelvan_program(), {"my.ctl"}, {"LC_ALL=C"});
        EXPECT_EQ(r.status, 0) << check_name << ": " << r.err;
        EXPECT_EQ(read_bytes(dir / "NODELIST.115"), list) << check_name;
        EXPECT_EQ(read_bytes(dir / "my.ctl"), control) << check_name;
        EXPECT_EQ(read_bytes(dir / "victim"), "keep") << check_name;
        EXPECT_TRUE(fs::is_symlink(dir / "link")) << check_name;
        EXPECT_TRUE(good_header(read_bytes(dir / (std::string(check_name) + ".115")))) << check_name;
    }
}

TEST(LongNames, HeldInFull) {
    TempDir dir;
    // A path longer than 254 characters to the control file.
    fs::path deep = dir.path();
    for (int i = 0; i < 6; ++i) deep /= std::string(60, static_cast<char>('a' + i));
    fs::create_directories(deep);
    write_bytes(deep / "NODELIST.115", crlf({"Zone,1,Z", ",1,N"}));
    // A stray member of 60 characters, older, and the newest with an
    // extension of 12 characters.
    const std::string stray = "NODELIST." + std::string(51, 's');
    write_bytes(deep / stray, "stray");
    set_date(deep / stray, 2020, 1, 1);
    set_date(deep / "NODELIST.115", 2021, 1, 1);
    write_bytes(deep / "NODELIST.070@5e4d449", crlf({"Zone,2,Z", ",2,N"}));
    set_date(deep / "NODELIST.070@5e4d449", 2022, 1, 1);
    const std::string ctl = (deep / "my.ctl").string();
    write_bytes(ctl, "SOURCELIST NODELIST\r\nTARGETLIST SHORT\r\nINCLUDE_NET 5\r\n");
    ASSERT_GT(ctl.size(), 360u);
    const RunResult r = run_in(deep, pelvan_program(), {ctl}, {"LC_ALL=C"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("SHORT.070@5e4d449\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_bytes(deep / "SHORT.070@5e4d449"),
              ";A            ** Shortlist **          " + std::string() + read_bytes(deep / "SHORT.070@5e4d449").substr(39));
    EXPECT_NE(read_bytes(deep / "SHORT.070@5e4d449").find("Zone,2,Z"), std::string::npos);
}

}  // namespace
