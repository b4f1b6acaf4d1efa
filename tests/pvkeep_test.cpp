// KEEP: the old files a run lets go, week after week, and everything it
// leaves alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "support.h"

namespace {

using namespace testing_support;

std::string five_digits(unsigned crc) {
    std::string digits = std::to_string(crc);
    return std::string(5 - digits.size(), '0') + digits;
}

// Week `week` of a made-up network: one more node each week.
std::vector<std::string> body_of(int week) {
    std::vector<std::string> body = {";S comment", "Zone,1,Zone_1", ",2,Gate", "Region,10,Region_10", "Host,102,Net_102"};
    for (int node = 0; node <= week; ++node) body.push_back("," + std::to_string(node + 1) + ",Node_" + std::to_string(node));
    return body;
}

std::string day_of(int week) { return std::to_string(101 + 7 * week); }

std::string header_of(int week) {
    return ";A Testnet Nodelist -- Day number " + day_of(week) + " : " + five_digits(crc16(crlf(body_of(week))));
}

std::string list_of(int week) { return header_of(week) + "\r\n" + crlf(body_of(week)); }

// The diff from one week to the next: a new first line, the rest copied,
// one node added at the end.
std::string diff_to(int week) {
    const size_t copied = body_of(week - 1).size();
    return crlf({header_of(week - 1), "D1", "A1", header_of(week), "C" + std::to_string(copied), "A1",
                 body_of(week).back()});
}

class Keep : public ::testing::Test {
protected:
    TempDir dir;

    void SetUp() override {
        fs::create_directory(dir / "nl");
        fs::create_directory(dir / "elsewhere");
        write_bytes(dir / "my.ctl", "SOURCELIST nl/net\nNODEDIFF nl/net\nTARGETLIST SHORT\nHEADER STANDARD\n"
                                    "TARGETDIFF SHORTDIF\nINCLUDE_REGION 10\nKEEP 2\nLOGFILE run.log\n");
    }
    // Runs week `week` as a hub gets it: the week's file arrives, the run
    // follows, and what the run made bears that week's day.
    RunResult run_week(int week) {
        const std::string arrived = week == 0 ? "nl/net.101" : "nl/net.d" + day_of(week).substr(1);
        write_bytes(dir / arrived, week == 0 ? list_of(0) : diff_to(week));
        set_date(dir / arrived, 2026, 3, 1 + 7 * week, 9);
        const std::set<std::string> before = all_names();
        const RunResult r = run_in(dir.path(), pelvan_program(), {"my.ctl"});
        for (const std::string& name : all_names())
            if (!before.count(name) && !fs::is_symlink(dir / name) && fs::is_regular_file(dir / name))
                set_date(dir / name, 2026, 3, 1 + 7 * week, 13);
        return r;
    }
    std::set<std::string> all_names() const {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
            names.insert(entry.path().lexically_relative(dir.path()).string());
        return names;
    }
};

TEST_F(Keep, FiveWeeksLeaveTheNewestTwoOfEachKindAndNothingElseIsTouched) {
    // Files under the families' names that no run may take: a note, a link
    // to one of the program's own lists elsewhere, a folder, a FIFO; and a
    // file outside every family.
    write_bytes(dir / "nl/net.txt", "where the lists come from\r\n");
    write_bytes(dir / "SHORT.txt", "notes\r\n");
    write_bytes(dir / "elsewhere/SHORT.001", ";A Shortlist of an older list : 00001\r\nZone,1,Z\r\n");
    set_date(dir / "elsewhere/SHORT.001", 2025, 1, 1);
    ASSERT_EQ(symlink("elsewhere/SHORT.001", (dir / "SHORT.001").c_str()), 0);
    fs::create_directory(dir / "SHORTDIF.000");
    ASSERT_EQ(mkfifo((dir / "SHORT.fifo").c_str(), 0600), 0);
    write_bytes(dir / "other.txt", "untouched\r\n");
    for (const char* name : {"nl/net.txt", "SHORT.txt", "other.txt"}) set_date(dir / name, 2025, 6, 1);
    const std::set<std::string> planted = all_names();
    // Each week's list is made from the one before, which is the list read.
    // The link stands for an earlier short list, so the first week has a
    // downlinks' diff too.
    struct Week {
        std::vector<std::string> lists, removed;
    } weeks[] = {
        {{"nl/net.101", "SHORT.101", "SHORTDIF.101"}, {}},
        {{"nl/net.101", "nl/net.d08", "nl/net.108", "SHORT.101", "SHORT.108", "SHORTDIF.101", "SHORTDIF.108"}, {}},
        {{"nl/net.d08", "nl/net.108", "nl/net.d15", "nl/net.115", "SHORT.108", "SHORT.115", "SHORTDIF.108",
          "SHORTDIF.115"},
         {"nl/net.101", "SHORT.101", "SHORTDIF.101"}},
        {{"nl/net.d15", "nl/net.115", "nl/net.d22", "nl/net.122", "SHORT.115", "SHORT.122", "SHORTDIF.115",
          "SHORTDIF.122"},
         {"nl/net.108", "nl/net.d08", "SHORT.108", "SHORTDIF.108"}},
        {{"nl/net.d22", "nl/net.122", "nl/net.d29", "nl/net.129", "SHORT.122", "SHORT.129", "SHORTDIF.122",
          "SHORTDIF.129"},
         {"nl/net.115", "nl/net.d15", "SHORT.115", "SHORTDIF.115"}},
    };
    for (int week = 0; week < 5; ++week) {
        SCOPED_TRACE("week " + std::to_string(week));
        const RunResult r = run_week(week);
        ASSERT_EQ(r.status, 0) << r.err;
        std::set<std::string> expected = planted;
        expected.insert(weeks[week].lists.begin(), weeks[week].lists.end());
        expected.insert("run.log");
        std::set<std::string> found = all_names();
        found.erase("SHORT");  // the target check's own, where it stays
        EXPECT_EQ(found, expected);
        const std::string log = read_bytes(dir / "run.log");
        for (const std::string& name : weeks[week].removed)
            EXPECT_NE(log.find("Removed " + name + "\n"), std::string::npos) << name << "\n" << log;
    }
    EXPECT_EQ(read_bytes(dir / "nl/net.129").substr(0, list_of(4).size()), list_of(4));
    EXPECT_EQ(read_bytes(dir / "elsewhere/SHORT.001").substr(0, 2), ";A");
    EXPECT_EQ(read_bytes(dir / "other.txt"), "untouched\r\n");
    EXPECT_EQ(read_bytes(dir / "nl/net.txt"), "where the lists come from\r\n");

    // A run that fails removes nothing.
    write_bytes(dir / "nl/net.d36", crlf({header_of(4), "D1", "A1", header_of(5), "C900"}));
    set_date(dir / "nl/net.d36", 2026, 4, 5);
    const std::set<std::string> before = all_names();
    const RunResult failed = run_in(dir.path(), pelvan_program(), {"my.ctl"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(all_names(), before);
}

TEST_F(Keep, KeepTakesACountOfTwoOrMore) {
    write_bytes(dir / "nl/net.101", list_of(0));
    struct Case {
        const char* operand;
        int status;
    } cases[] = {{"2", 0}, {"9999", 0}, {"1", 1}, {"0", 1}, {"10000", 1}, {"two", 1}, {"-3", 1}, {"", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operand);
        write_bytes(dir / "my.ctl", std::string("SOURCELIST nl/net\nTARGETLIST SHORT\nINCLUDE_REGION 10\nKEEP ") +
                                        c.operand + "\n");
        const RunResult r = run_in(dir.path(), pelvan_program(), {"my.ctl"});
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status != 0) {
            EXPECT_NE(r.err.find(std::string("Error, KEEP must be a number from 2 to 9999: ") + c.operand + "\n"),
                      std::string::npos)
                << r.err;
        }
    }
}

// The lists and their diffs in families of their own, the lists also
// shipped zipped: a ZIP counts as a list of its family.
TEST_F(Keep, ListsAndDiffsOfSeparateFamiliesAndZippedLists) {
    fs::create_directory(dir / "nd");
    write_bytes(dir / "my.ctl", "SOURCELIST nl/NODELIST\nNODEDIFF nd/NODEDIFF\nTARGETLIST SHORT\nINCLUDE_REGION 10\n"
                                "KEEP 2\n");
    write_bytes(dir / "nl/NODELIST.101", list_of(0));
    set_date(dir / "nl/NODELIST.101", 2026, 3, 1, 9);
    make_archive("deflated", dir / "nl/NODELIST.Z01", list_of(0), "NODELIST.101");
    set_date(dir / "nl/NODELIST.Z01", 2026, 3, 1, 9, 5);
    for (int week = 1; week <= 3; ++week) {
        const std::string diff = "nd/NODEDIFF." + day_of(week);
        write_bytes(dir / diff, diff_to(week));
        set_date(dir / diff, 2026, 3, 1 + 7 * week, 9);
        const RunResult r = run_in(dir.path(), pelvan_program(), {"my.ctl"});
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string& made : {"nl/NODELIST." + day_of(week), "SHORT." + day_of(week)})
            set_date(dir / made, 2026, 3, 1 + 7 * week, 13);
    }
    EXPECT_EQ(names_in(dir / "nl"), (std::vector<std::string>{"NODELIST.115", "NODELIST.122"}));
    EXPECT_EQ(names_in(dir / "nd"), (std::vector<std::string>{"NODEDIFF.115", "NODEDIFF.122"}));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"SHORT.115", "SHORT.122", "elsewhere", "my.ctl", "nd",
                                                             "nl"}));
}

// A file that KEEP lets go but cannot remove: a warning with the system's
// reason, the file stays, the run's status stays 0.
TEST_F(Keep, AFileThatCannotBeRemovedIsAWarning) {
    write_bytes(dir / "my.ctl", "SOURCELIST nl/net\nNODEDIFF nl/net\nTARGETLIST SHORT\nINCLUDE_REGION 10\nKEEP 2\n");
    write_bytes(dir / "nl/net.101", list_of(0));
    set_date(dir / "nl/net.101", 2026, 3, 1);
    write_bytes(dir / "nl/net.108", list_of(1));
    set_date(dir / "nl/net.108", 2026, 3, 8);
    write_bytes(dir / "nl/net.d15", diff_to(2));
    set_date(dir / "nl/net.d15", 2026, 3, 15);
    const RunResult r = run_in(dir.path(), pelvan_program(), {"my.ctl"},
                               {"LD_PRELOAD=" PELVAN_FAULT_SHIM, "ASAN_OPTIONS=verify_asan_link_order=0", "LC_ALL=C",
                                "PELVAN_FAIL_UNLINK=nl/net.101"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Warning, nl/net.101 not removed: Input/output error\n");
    EXPECT_TRUE(fs::exists(dir / "nl/net.101"));
    EXPECT_TRUE(fs::exists(dir / "nl/net.115"));
}

}  // namespace
