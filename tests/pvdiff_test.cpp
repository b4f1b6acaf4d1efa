// Weekly diffs, run as a user runs the program: the list brought up to date
// from its NODEDIFF, the standard header, and the diff for downlinks, with
// Debian's nodediff applier (nlpatch, from ifcico) as the judge.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support.h"

namespace {

using namespace testing_support;

// The tests that need this program ask access() for it first and leave that part out, or skip,
// when it cannot be run.
const char* const nlpatch = "/usr/lib/ifmail/nlpatch";

// Pads the number with zeros on the left, so 7 becomes 00007. The number may have five digits at
// most: with six, 5 - digits.size() wraps round and the string cannot be built. A 16-bit CRC ends
// at 65535 and so fits.
std::string five_digits(unsigned crc) {
    std::string digits = std::to_string(crc);
    return std::string(5 - digits.size(), '0') + digits;
}

// A list in CR LF lines whose first line declares the CRC of the rest.
std::string list_of(const std::string& day, const std::vector<std::string>& body) {
    // The CRC covers the lines below the first one, not the first line itself, which could not
    // hold a sum of its own text. Two lists with the same body and different days thus carry the
    // same CRC.
    const std::string rest = crlf(body);
    return ";A Testnet Nodelist for day " + day + " : " + five_digits(crc16(rest)) + "\r\n" + rest;
}

// Splits at LF and drops CR and Ctrl-Z wherever they stand, so a list compares equal with or
// without its closing Ctrl-Z. Text after the last LF still counts as a line; "a\r\nb\x1A" gives a
// and b, and empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\r' || c == '\x1A') continue;
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// A nodediff from one list to another, by a longest common subsequence
// (the lists here are small).
std::string diff_of(const std::string& old_text, const std::string& new_text) {
    // The old text must hold at least one line, since a[0] is read below without a check.
    const std::vector<std::string> a = lines_of(old_text), b = lines_of(new_text);
    // lcs[i][j] is the length of the longest common subsequence of the lines from a[i] on and from
    // b[j] on. The extra row and column stay 0 and stand for a list that is used up.
    std::vector<std::vector<int>> lcs(a.size() + 1, std::vector<int>(b.size() + 1, 0));
    // Filled from the end backwards, because each cell needs its neighbours below and to the
    // right.
    for (size_t i = a.size(); i-- > 0;)
        for (size_t j = b.size(); j-- > 0;)
            lcs[i][j] = a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    std::string diff = a[0] + "\r\n";
    size_t i = 0, j = 0;
    // Each round writes at most one C, one D and one A, in that order. Where the lines differ, a
    // tie in the table goes to deleting, so a changed line comes out as D1 then A1. From week1 to
    // week2, with their first lines, the result is D1, A1 and the new first line, C7, A1 and the
    // new node, C3.
    while (i < a.size() || j < b.size()) {
        size_t copied = 0, deleted = 0;
        std::vector<std::string> added;
        while (i < a.size() && j < b.size() && a[i] == b[j]) ++i, ++j, ++copied;
        // Runs of length zero are left out, so no C0, D0 or A0 is ever written.
        if (copied > 0) diff += "C" + std::to_string(copied) + "\r\n";
        while (i < a.size() && (j == b.size() || (a[i] != b[j] && lcs[i + 1][j] >= lcs[i][j + 1]))) ++i, ++deleted;
        while (j < b.size() && (i == a.size() || (a[i] != b[j] && lcs[i][j + 1] > lcs[i + 1][j]))) added.push_back(b[j++]);
        if (deleted > 0) diff += "D" + std::to_string(deleted) + "\r\n";
        if (!added.empty()) diff += "A" + std::to_string(added.size()) + "\r\n" + crlf(added);
    }
    return diff;
}

// Region 10 and net 203 are what the control file selects. Region 11 itself is not asked for,
// though net 203 stands in it.
const std::vector<std::string> week1 = {";S comment", "Zone,1,Zone_1", ",2,Gate", "Region,10,Region_10", ",1,Indep",
                                        "Host,102,Net_102", ",1,Node", "Region,11,Region_11", "Host,203,Net_203",
                                        ",1,Node"};
// One line more than week1: node 2 of net 102, which lies in the selected region 10.
const std::vector<std::string> week2 = {";S comment", "Zone,1,Zone_1", ",2,Gate", "Region,10,Region_10", ",1,Indep",
                                        "Host,102,Net_102", ",1,Node", ",2,New_Node", "Region,11,Region_11",
                                        "Host,203,Net_203", ",1,Node"};
// Against week2 the line ",1,Node" now stands under the new net 104 instead of net 102. The new
// net is still in region 10, so it has to turn up in the short list.
const std::vector<std::string> week3 = {";S comment", "Zone,1,Zone_1", ",2,Gate", "Region,10,Region_10", ",1,Indep",
                                        "Host,102,Net_102", ",2,New_Node", "Host,104,Net_104", ",1,Node",
                                        "Region,11,Region_11", "Host,203,Net_203", ",1,Node"};

class Diffs : public ::testing::Test {
protected:
    TempDir dir;

    void SetUp() override {
        fs::create_directory(dir / "nl");
        fs::create_directory(dir / "nd");
    }
    void file(const std::string& name, const std::string& content, int day) {
        write_bytes(dir / name, content);
        set_date(dir / name, 2026, 4, day);
    }
    void control(const std::string& more = "") {
        write_bytes(dir / "my.ctl", "SOURCELIST nl/NODELIST\nTARGETLIST SHORT\nNODEDIFF nd/NODEDIFF\n"
                                    "INCLUDE_REGION 10\nINCLUDE_NET 203\n" + more);
    }
    RunResult run() { return run_in(dir.path(), pelvan_program(), {"my.ctl"}); }
    // Last week's list and this week's, a run on each, last week's short
    // list dated before this week's list: the second run's result.
    RunResult two_weeks(const std::string& first, const std::string& second) {
        file("nl/NODELIST.101", first, 11);
        const RunResult week_one = run();
        EXPECT_EQ(week_one.status, 0) << week_one.err;
        set_date(dir / "SHORT.101", 2026, 4, 11);
        file("nl/NODELIST.108", second, 18);
        return run();
    }
    std::string bytes(const std::string& name) { return read_bytes(dir / name); }
    bool exists(const std::string& name) { return fs::exists(dir / name); }
};

// What the program must make of a list: CR LF lines and one Ctrl-Z.
std::string full_list(const std::string& text) { return text + "\x1A"; }

TEST_F(Diffs, ChainOfTwoDiffsCatchesUpMissedWeeks) {
    // The day in each first line agrees with the ending of the file it is stored in.
    const std::string l1 = list_of("101", week1), l2 = list_of("108", week2), l3 = list_of("115", week3);
    file("nl/NODELIST.101", l1, 11);
    file("nd/NODEDIFF.108", diff_of(l1, l2), 18);
    // This diff starts from l2, which is not on disk. It can apply only after the first diff has
    // been applied in the same run.
    file("nd/NODEDIFF.115", diff_of(l2, l3), 25);
    control();
    const RunResult r = run();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(bytes("nl/NODELIST.115"), full_list(l3));
    // The list between the two diffs is a step on the way and must not be left as a file.
    EXPECT_FALSE(exists("nl/NODELIST.108"));
    // The short list is cut from the newest list in the same run.
    ASSERT_TRUE(exists("SHORT.115"));
    const std::string short_list = bytes("SHORT.115");
    EXPECT_NE(short_list.find("Host,104,Net_104\r\n"), std::string::npos);
    EXPECT_NE(short_list.find(",2,New_Node\r\n"), std::string::npos);
    // Next week the up-to-date list is the source, and nothing applies to it.
    set_date(dir / "nl/NODELIST.115", 2026, 4, 26);
    // The list now carries a date after both diffs. This run must accept it as current and cut the
    // very same short list from it.
    const RunResult again = run();
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(bytes("SHORT.115"), short_list);
}

// The full list and the short list made from a source only its owner may
// read are no more readable than it.
TEST_F(Diffs, TheListsMadeAreNoMoreReadableThanTheirSource) {
    const mode_t mask = ::umask(022);
    const std::string l1 = list_of("101", week1), l2 = list_of("108", week2);
    file("nl/NODELIST.101", l1, 11);
    ::chmod((dir / "nl/NODELIST.101").c_str(), 0600);
    file("nd/NODEDIFF.108", diff_of(l1, l2), 18);
    control();
    const RunResult r = run();
    ::umask(mask);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* made : {"nl/NODELIST.108", "SHORT.108"}) {
        struct stat info {};
        ASSERT_EQ(::stat((dir / made).c_str(), &info), 0) << made;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << made;
    }
}

// A line longer than one read is one line to every command: copied (C),
// added (A) and deleted (D) whole, however many pieces it is read in.
TEST_F(Diffs, LinesLongerThanOneReadCountAsOneLineInEachCommand) {
    const std::string kept = std::string(";S kept ").append(300, 'k'),
                      added = std::string(";S added ").append(600, 'a'),
                      deleted = std::string(";S deleted ").append(260, 'd');
    std::vector<std::string> before = week1, after = week1;
    before.insert(before.begin() + 2, {kept, ",3,Old_Node", deleted});
    after.insert(after.begin() + 2, {kept, added, ",3,New_Node"});
    const std::string l1 = list_of("101", before), l2 = list_of("108", after);
    const std::string diff = diff_of(l1, l2);
    // Each long line is under a command of its own kind.
    ASSERT_NE(diff.find("\r\nC3\r\nD2\r\nA2\r\n" + added + "\r\n,3,New_Node\r\n"), std::string::npos) << diff;
    file("nl/NODELIST.101", l1, 11);
    file("nd/NODEDIFF.108", diff, 18);
    control();
    const RunResult r = run();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(bytes("nl/NODELIST.108"), full_list(l2));
}

TEST_F(Diffs, ChainLongerThanOneRunTakesGoesOnNextRun) {
    // Nine weeks of diffs, one more than a run applies: the rest waits,
    // without a warning, for the next run.
    std::vector<std::string> weeks;
    // Ten lists that differ in their first line and in one node at the end, such as ",93,Week_3"
    // for week 3. Each step between neighbours is therefore D1, A1, C10, D1, A1 with the added
    // lines.
    for (int week = 0; week <= 9; ++week) {
        std::vector<std::string> body = week1;
        body.push_back(",9" + std::to_string(week) + ",Week_" + std::to_string(week));
        weeks.push_back(list_of("1" + std::to_string(week), body));
    }
    file("nl/NODELIST.100", weeks[0], 1);
    // The diffs are dated 2 to 10 April, one a day, all later than the starting list of 1 April.
    for (int week = 1; week <= 9; ++week)
        file("nd/NODEDIFF.10" + std::to_string(week), diff_of(weeks[week - 1], weeks[week]), 1 + week);
    control();
    RunResult r = run();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Eight diffs are applied, .101 to .108, and only the last result is looked for on disk.
    EXPECT_EQ(bytes("nl/NODELIST.108"), full_list(weeks[8]));
    EXPECT_FALSE(exists("nl/NODELIST.109"));
    // Gives the list the date of the diff that made it, 9 April, so that the diff of 10 April is
    // still the newer one when the next run starts.
    set_date(dir / "nl/NODELIST.108", 2026, 4, 9);
    r = run();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(bytes("nl/NODELIST.109"), full_list(weeks[9]));
}

TEST_F(Diffs, ZippedDiffNamesTheFullListAfterTheDiffInside) {
    const std::string l1 = list_of("101", week1), l2 = list_of("108", week2);
    file("nl/NODELIST.101", l1, 11);
    // Both kinds of packing must give the same result: the file is called NODEDIFF.Z08, but the
    // new list takes .108 from the name stored inside.
    for (const char* kind : {"deflated", "gzip"}) {
        SCOPED_TRACE(kind);
        make_archive(kind, dir / "nd/NODEDIFF.Z08", diff_of(l1, l2), "NODEDIFF.108");
        set_date(dir / "nd/NODEDIFF.Z08", 2026, 4, 18);
        control();
        const RunResult r = run();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(bytes("nl/NODELIST.108"), full_list(l2));
        EXPECT_TRUE(exists("SHORT.108"));
        // The next kind must build the list again from NODELIST.101. If the file stayed, the check
        // of its bytes could pass on what the first kind had left.
        fs::remove(dir / "nl/NODELIST.108");
    }
}

// A diff that fits no list stays a warning; where more can be told than
// that it is another list's, the warning says why.
TEST_F(Diffs, DiffThatFitsNoListIsReportedAndNotApplied) {
    const std::string l1 = list_of("101", week1), l2 = list_of("108", week2);
    const std::string good = diff_of(l1, l2);
    std::string cr_only = good;
    for (size_t at; (at = cr_only.find("\r\n")) != std::string::npos;) cr_only.replace(at, 2, "\r");
    std::string nul = good;
    nul.insert(3, 1, '\0');
    struct Case {
        const char* what;
        std::string diff;
        std::string why;
    } cases[] = {
        {"another list's", diff_of(list_of("100", week1), l2), ""},
        {"empty", "", ": the diff is empty"},
        {"CR-only", cr_only, ": its lines end in a carriage return alone"},
        {"NUL", nul, ": its first line holds a NUL byte"},
        {"a list", l2, ": its second line is no diff command"},
        {"bzip2", "", ": unpack it first"},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir / "nd");
        fs::create_directory(dir / "nd");
        fs::remove(dir / "SHORT.101");
        file("nl/NODELIST.101", l1, 11);
        if (c.what == std::string("bzip2")) {
            make_archive("bzip2", dir / "nd/NODEDIFF.108", good, "NODEDIFF.108");
            set_date(dir / "nd/NODEDIFF.108", 2026, 4, 18);
        } else {
            file("nd/NODEDIFF.108", c.diff, 18);
        }
        control();
        const RunResult r = run();
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.err, "Warning, nd/NODEDIFF.108 does not apply to nl/NODELIST.101" + c.why + "\n") << c.what;
        EXPECT_FALSE(exists("nl/NODELIST.108")) << c.what;
        EXPECT_TRUE(exists("SHORT.101")) << c.what;
    }
}

TEST_F(Diffs, FaultyDiffLeavesNothingWritten) {
    const std::string l1 = list_of("101", week1), l2 = list_of("108", week2);
    const std::string good = diff_of(l1, l2);
    const std::string head = lines_of(l1)[0] + "\r\n";
    std::string changed_line = good;
    changed_line.replace(changed_line.find("New_Node"), 8, "Old_Node");
    struct Case {
        const char* what;
        std::string diff;
        std::string message;
    } cases[] = {
        {"past the end", head + "D1\r\nA1\r\n" + lines_of(l2)[0] + "\r\nC50\r\n",
         "Error applying nd/NODEDIFF.108: a command runs past the end of the old list\n"},
        {"bad command", head + "D1\r\nA1\r\n" + lines_of(l2)[0] + "\r\nX12\r\n",
         "Error applying nd/NODEDIFF.108: command cannot be read: X12\n"},
        // As much as the reason has room for, cut with "...".
        {"long bad command", head + "D1\r\nA1\r\n" + lines_of(l2)[0] + "\r\nX" + std::string(99, '9') + "\r\n",
         "Error applying nd/NODEDIFF.108: command cannot be read: X" + std::string(52, '9') + "...\n"},
        {"short A", head + "D1\r\nA3\r\n" + lines_of(l2)[0] + "\r\n",
         "Error applying nd/NODEDIFF.108: the diff ends inside an A command\n"},
        {"crc", changed_line, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        file("nl/NODELIST.101", l1, 11);
        file("nd/NODEDIFF.108", c.diff, 18);
        file("SHORT.108", "old short list\r\n", 12);
        control();
        const RunResult r = run();
        EXPECT_EQ(r.status, 1);
        if (!c.message.empty()) {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        } else {
            EXPECT_NE(r.err.find("Error applying nd/NODEDIFF.108: CRC of the new list is"), std::string::npos) << r.err;
        }
        EXPECT_FALSE(exists("nl/NODELIST.108"));
        EXPECT_EQ(bytes("SHORT.108"), "old short list\r\n");
        for (const std::string& name : dir.names()) EXPECT_EQ(name.find(".pelvan"), std::string::npos) << name;
    }
}

// A strict run whose entry the new week lacks puts neither the full list
// nor the short list in place.
TEST_F(Diffs, StrictRunWithAnEntryNotFoundWritesNoFullList) {
    const std::string l1 = list_of("101", week1), l2 = list_of("108", week2);
    file("nl/NODELIST.101", l1, 11);
    file("nd/NODEDIFF.108", diff_of(l1, l2), 18);
    file("SHORT.108", "old short list\r\n", 12);
    control("NOT_FOUND REQUIRE\nINCLUDE_NET 999\n");
    const RunResult r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error, not found in nl/NODELIST.108: INCLUDE_NET 999\n");
    EXPECT_FALSE(exists("nl/NODELIST.108"));
    EXPECT_EQ(bytes("SHORT.108"), "old short list\r\n");
    for (const std::string& name : dir.names()) EXPECT_EQ(name.find(".pelvan"), std::string::npos) << name;
}

TEST_F(Diffs, FullListOfThatNameIsReplacedOnlyWhenItIsTheSameList) {
    const std::string l1 = list_of("101", week1), l2 = list_of("108", week2);
    file("nl/NODELIST.101", l1, 11);
    file("nd/NODEDIFF.108", diff_of(l1, l2), 18);
    // Dated 5 April, before NODELIST.101, so the older name remains the newest list and the diff
    // still has something to apply to.
    file("nl/NODELIST.108", "something else\r\n", 5);
    control();
    RunResult r = run();
    EXPECT_EQ(r.status, 1);
    // A different list in the way is an error and not a warning: status 1, the file untouched and
    // no short list cut.
    EXPECT_NE(r.err.find("Error, nl/NODELIST.108 exists and is another list, not replaced\n"), std::string::npos) << r.err;
    EXPECT_EQ(bytes("nl/NODELIST.108"), "something else\r\n");
    EXPECT_FALSE(exists("SHORT.108"));
    // A FIFO or a folder in its place holds no such list either, and never
    // holds up the run.
    fs::remove(dir / "nl/NODELIST.108");
    // Opening a FIFO to read waits until something opens it to write, and nothing here does. A
    // program that simply opened the name to compare first lines would hang the test.
    ASSERT_EQ(mkfifo((dir / "nl/NODELIST.108").c_str(), 0600), 0);
    r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error, nl/NODELIST.108 exists and is another list, not replaced\n"), std::string::npos) << r.err;
    // It must still be a FIFO afterwards: neither removed nor replaced by a regular file.
    EXPECT_TRUE(fs::is_fifo(dir / "nl/NODELIST.108"));
    fs::remove(dir / "nl/NODELIST.108");
    fs::create_directory(dir / "nl/NODELIST.108");
    r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(fs::is_directory(dir / "nl/NODELIST.108"));
    EXPECT_FALSE(exists("SHORT.108"));
    fs::remove(dir / "nl/NODELIST.108");
    // The same list, half-written by hand: its first line says it is that list.
    file("nl/NODELIST.108", lines_of(l2)[0] + "\r\n", 5);
    // Only the first line of the file in the way agrees with the new list. That is enough for it
    // to count as the same list and be replaced by the complete one.
    r = run();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(bytes("nl/NODELIST.108"), full_list(l2));
}

// ---- A full disk ----

// A small tmpfs mounted for one test, and gone again after it.
class SmallDisk {
public:
    explicit SmallDisk(const fs::path& where) : where_(where) {
        fs::create_directory(where_);
        mounted_ = ::geteuid() == 0 && ::mount("tmpfs", where_.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount(where_.c_str());
    }
    bool mounted() const { return mounted_; }

private:
    fs::path where_;
    bool mounted_ = false;
};

// The short list's folder runs out of room after the full list stands
// whole beside the source: neither new list may stay.
TEST_F(Diffs, AFullDiskForTheShortListLeavesTheOldFullListToo) {
    SmallDisk disk(dir / "out");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root (and a system that allows it)";
    std::vector<std::string> body = week1;
    for (int n = 2; n < 6000; ++n) body.push_back("," + std::to_string(n) + ",Node_" + std::to_string(n) + ",Town,Op,1-1,9600");
    std::vector<std::string> next = body;
    next.push_back(",9999,New_Node");
    const std::string l1 = list_of("101", body), l2 = list_of("108", next);
    // The diff: the new first line, every old line kept, one line added.
    const std::string diff = lines_of(l1)[0] + "\r\nD1\r\nA1\r\n" + lines_of(l2)[0] + "\r\nC" +
                             std::to_string(body.size()) + "\r\nA1\r\n,9999,New_Node\r\n";
    file("nl/NODELIST.101", l1, 11);
    file("nd/NODEDIFF.108", diff, 18);
    file("out/SHORT.101", "last week's short list\r\n", 12);
    write_bytes(dir / "my.ctl", "SOURCELIST nl/NODELIST\nTARGETLIST out/SHORT\nNODEDIFF nd/NODEDIFF\nINCLUDE_NET 203\n");
    const RunResult r = run();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_FALSE(exists("nl/NODELIST.108"));
    EXPECT_FALSE(exists("out/SHORT.108"));
    EXPECT_EQ(bytes("out/SHORT.101"), "last week's short list\r\n");
    for (const char* folder : {"nl", "out"})
        for (const auto& entry : fs::directory_iterator(dir / folder))
            EXPECT_EQ(entry.path().filename().string().find(".pelvan"), std::string::npos) << entry.path();
}

// ---- A night with nothing new ----

// The file under a name, as the folder holds it: its inode and its last
// change, which a replacement would give anew.
std::pair<ino_t, long long> identity(const fs::path& file) {
    struct stat st {};
    if (lstat(file.c_str(), &st) != 0) return {0, -1};
    return {st.st_ino, static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec};
}

TEST_F(Diffs, NightWithNothingNewReplacesNothing) {
    const std::string l1 = list_of("101", week1), l2 = list_of("108", week2);
    file("nl/NODELIST.101", l1, 11);
    control("HEADER STANDARD\nTARGETDIFF SHORTDIF\nLOGFILE run.log\nUNCHANGED_STATUS 3\n");
    ASSERT_EQ(run().status, 0);
    set_date(dir / "SHORT.101", 2026, 4, 11);
    file("nd/NODEDIFF.108", diff_of(l1, l2), 18);
    ASSERT_EQ(run().status, 0);
    const std::vector<std::string> written = {"SHORT.108", "SHORTDIF.108", "nl/NODELIST.108"};
    const std::vector<std::string> names = dir.names();
    std::vector<std::pair<ino_t, long long>> before;
    for (const std::string& name : written) before.push_back(identity(dir / name));
    const std::string short_list = bytes("SHORT.108");

    struct Case {
        const char* what;
        std::string more;
        int status;
    } cases[] = {
        {"with UNCHANGED_STATUS", "UNCHANGED_STATUS 3\n", 3},
        {"without it", "", 0},
        {"with 0 said", "UNCHANGED_STATUS 0\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        control("HEADER STANDARD\nTARGETDIFF SHORTDIF\nLOGFILE run.log\n" + c.more);
        fs::remove(dir / "run.log");
        const RunResult r = run();
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, "");
        for (size_t i = 0; i < written.size(); ++i) EXPECT_EQ(identity(dir / written[i]), before[i]) << written[i];
        EXPECT_EQ(dir.names(), names);
        const std::string log = bytes("run.log");
        EXPECT_NE(log.find("Unchanged SHORT.108\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("written"), std::string::npos) << log;
    }

    // A short list that differs in one byte is made anew; its diff comes out
    // as it was, and stays.
    std::string touched = short_list;
    touched[touched.size() - 3] = 'X';
    write_bytes(dir / "SHORT.108", touched);
    const RunResult r = run();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(bytes("SHORT.108"), short_list);
    EXPECT_NE(identity(dir / "SHORT.108"), before[0]);
    EXPECT_EQ(identity(dir / "SHORTDIF.108"), before[1]);
}

// ---- The standard header ----

TEST_F(Diffs, StandardHeaderQuotesTheSourceHeaderAndCarriesFiveDigits) {
    // For the long case the count is 16 characters of ";A Shortlist of ", 229 of quoted text, 3 of
    // " : " and 5 digits, together 253. The source line itself has 251 characters before its CR
    // LF.
    struct Case {
        std::string source_first_line;
        std::string expected_lead;
    } cases[] = {
        {";A Testnet Nodelist for day 101 : 12345", ";A Shortlist of Testnet Nodelist for day 101"},
        {";A no colon at all", ";A Shortlist of no colon at all"},
        // A header at the bound of one read: the quoted text is cut so that
        // the new line keeps to 253 characters.
        {";A " + std::string(240, 'x') + " : 00001", ";A Shortlist of " + std::string(229, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source_first_line.substr(0, 40));
        file("nl/NODELIST.101", c.source_first_line + "\r\n" + crlf(week1), 11);
        control("HEADER STANDARD\n");
        const RunResult r = run();
        // An assertion that stops here, since the lines below take the short list apart and need
        // it to exist.
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string text = bytes("SHORT.101");
        const size_t end = text.find("\r\n");
        const std::string header = text.substr(0, end);
        const std::string body = text.substr(end + 2);
        // The CRC is worked out again over the very bytes after the first CR LF, so the number in
        // the source header cannot have been carried over.
        EXPECT_EQ(header, c.expected_lead + " : " + five_digits(crc16(body)));
        EXPECT_LE(header.size(), 253u);
    }
}

TEST_F(Diffs, TargetDiffWithoutAnythingToDiff) {
    // The order of the cases matters, as they share one folder. The refused one comes first and
    // leaves no SHORT.101, so the second still finds no earlier short list and can only warn.
    struct Case {
        const char* control;
        int status;
        const char* err;
        bool short_list;
    } cases[] = {
        // No applier could check a diff of lists without a standard header.
        {"TARGETDIFF SHORTDIF\n", 1, "Error, TARGETDIFF needs HEADER STANDARD\n", false},
        {"HEADER STANDARD\nTARGETDIFF SHORTDIF\n", 0, "Warning, no earlier short list for SHORT.101\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        file("nl/NODELIST.101", list_of("101", week1), 11);
        control(c.control);
        const RunResult r = run();
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(exists("SHORT.101"), c.short_list);
        EXPECT_FALSE(exists("SHORTDIF.101"));
    }
}

// ---- The applier of a downlink ----

// Runs nlpatch on copies of `list` and `diff` in a folder of its own; its
// result, or empty when it failed (with its exit status in `status`).
std::string applied_by_nlpatch(const std::string& list, const std::string& list_name, const std::string& diff,
                               const std::string& diff_name, int& status) {
    // The files are copies, so the applier cannot touch the lists that the calling test goes on to
    // compare.
    TempDir place;
    write_bytes(place / list_name, list);
    write_bytes(place / diff_name, diff);
    const std::string p = place.path().string();
    // Every path in the configuration points into this folder, so the applier needs no setup on
    // the machine.
    write_bytes(place / "config", "logfile " + p + "/log\ndebugfile " + p + "/debug\naddress 2:999/999\ninbound " + p +
                                      "\noutbound " + p + "\nnodelist " + p + "/nodelist\ndatabase " + p + "/db\n");
    const RunResult r = run_in(place.path(), nlpatch, {"-I", p + "/config", list_name, diff_name});
    status = r.status;
    // The applier names its result after the list, with the ending of the diff: short.101 and
    // shortdif.108 give short.108. Both names must contain a dot.
    const std::string result_name = list_name.substr(0, list_name.rfind('.')) + diff_name.substr(diff_name.rfind('.'));
    // An empty string can mean a failed run or a missing result, so callers check the status as
    // well.
    return r.status == 0 && fs::exists(place / result_name) ? read_bytes(place / result_name) : std::string();
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in. Inside a
// helper it would leave the helper and the test would go on.
#define NEED_NLPATCH() \
    if (access(nlpatch, X_OK) != 0) GTEST_SKIP() << "Debian's ifcico (nlpatch) is not installed"

// Two weeks of a short list: this week's diff, applied by a downlink's
// nlpatch to last week's list, gives this week's list byte for byte.
void expect_downlink_catches_up(Diffs& test, const fs::path& dir, const std::string& week_old,
                                const std::string& week_new, const std::string& old_ext, const std::string& new_ext,
                                size_t* diff_lines = nullptr) {
    const std::string diff_name = "SHORTDIF" + new_ext;
    const std::string old_short = read_bytes(dir / ("SHORT" + old_ext));
    const std::string new_short = read_bytes(dir / ("SHORT" + new_ext));
    // On failure this leaves only the helper; the calling test carries on with a failure recorded.
    ASSERT_TRUE(fs::exists(dir / diff_name));
    const std::string diff = read_bytes(dir / diff_name);
    // The diff must open with the first line of last week's short list, or a downlink's applier
    // could not match it to that list.
    EXPECT_EQ(diff.substr(0, diff.find("\r\n")), old_short.substr(0, old_short.find("\r\n")));
    if (diff_lines != nullptr) *diff_lines = lines_of(diff).size();
    int status = -1;
    const std::string applied = applied_by_nlpatch(old_short, "short" + old_ext, diff, "shortdif" + new_ext, status);
    EXPECT_EQ(status, 0) << week_old << " -> " << week_new;
    // Compared with == inside EXPECT_TRUE, so a failure does not print two whole lists.
    EXPECT_TRUE(applied == new_short) << week_old << " -> " << week_new;
    (void)test;
}

TEST_F(Diffs, DownlinkAppliesTheDiffOfAnUnchangedAndOfAChangedWeek) {
    NEED_NLPATCH();
    const std::string l1 = list_of("101", week1), l3 = list_of("115", week3);
    control("HEADER STANDARD\nTARGETDIFF SHORTDIF\n");
    file("nl/NODELIST.101", l1, 11);
    // The first week has no earlier short list, so this run makes just SHORT.101, the base for the
    // next diff.
    ASSERT_EQ(run().status, 0);
    set_date(dir / "SHORT.101", 2026, 4, 11);
    // A week whose list is the same: the diff gives the first line anew
    // (nlpatch takes the CRC to check from the first line a diff adds) and
    // copies the rest with one C.
    file("nl/NODELIST.108", l1, 18);
    // The source has the same bytes as a week ago, day 101 included, and just the file's name and
    // date are new.
    RunResult r = run();
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> old_lines = lines_of(bytes("SHORT.101"));
    // The same line is thus deleted and added again. A short list of 8 lines would give C7 after
    // it.
    EXPECT_EQ(bytes("SHORTDIF.108"), crlf({old_lines[0], "D1", "A1", old_lines[0],
                                           "C" + std::to_string(old_lines.size() - 1)}));
    expect_downlink_catches_up(*this, dir.path(), "101", "108", ".101", ".108");
    // Makes SHORT.108 the newer of the two short lists, so the next diff starts from it and not
    // from SHORT.101.
    set_date(dir / "SHORT.108", 2026, 4, 18);
    // A week where net 102 moved and a net came.
    file("nl/NODELIST.115", l3, 25);
    r = run();
    ASSERT_EQ(r.status, 0) << r.err;
    expect_downlink_catches_up(*this, dir.path(), "108", "115", ".108", ".115");
}

TEST_F(Diffs, DownlinkAppliesTheDiffOfAWeekWhereANetDisappears) {
    NEED_NLPATCH();
    std::vector<std::string> without_203 = week1;
    without_203.resize(without_203.size() - 2);  // Host,203 and its node
    control("HEADER STANDARD\nTARGETDIFF SHORTDIF\n");
    const RunResult r = two_weeks(list_of("101", week1), list_of("108", without_203));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Warning, not found in nl/NODELIST.108: INCLUDE_NET 203"), std::string::npos) << r.err;
    expect_downlink_catches_up(*this, dir.path(), "101", "108", ".101", ".108");
}

// Kept lines that a normalised CRC would count otherwise (a UTF-8 name, a
// Latin-1 byte, blanks before the line end): the standard header carries
// the CRC of the bytes as written, which nlpatch checks, with its five
// digits (a CRC below 10000 keeps its leading zero). A line longer than one
// read is one line to the diff's counts too.
TEST_F(Diffs, DownlinkAppliesTheDiffOfListsWithEightBitNamesAndTrailingBlanks) {
    NEED_NLPATCH();
    const std::string lead = ";A Shortlist of Testnet Nodelist for day ";
    const std::vector<std::string> old_body = {"Zone,1,Zone_1",       ",2,Gate",
                                               "Region,10,Region_10", ",1,Indep ",
                                               std::string(",3,Long_").append(300, 'l'),
                                               "Host,102,Net_102",    ",1,Z\xC3\xBCrich_Node",
                                               "Host,203,Net_203",    ",1,Node  "};
    // A new node whose number is chosen so that the new list's CRC is
    // below 10000.
    std::vector<std::string> new_body;
    for (int number = 2; new_body.empty() || crc16(crlf(new_body)) >= 10000; ++number) {
        new_body = old_body;
        new_body.insert(new_body.begin() + 6, "," + std::to_string(number) + ",S\xE3o_Paulo ");
    }
    const auto week = [](const std::vector<std::string>& body) {
        // Net 203 lies in region 11, which the short list does not take.
        std::vector<std::string> list = {";S comment"};
        list.insert(list.end(), body.begin(), body.end());
        list.insert(list.end() - 2, "Region,11,Region_11");
        return list;
    };
    control("HEADER STANDARD\nTARGETDIFF SHORTDIF\n");
    file("nl/NODELIST.101", list_of("101", week(old_body)), 11);
    ASSERT_EQ(run().status, 0);
    EXPECT_EQ(bytes("SHORT.101"), lead + "101 : " + five_digits(crc16(crlf(old_body))) + "\r\n" + crlf(old_body));
    set_date(dir / "SHORT.101", 2026, 4, 11);
    file("nl/NODELIST.108", list_of("108", week(new_body)), 18);
    const RunResult r = run();
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_LT(crc16(crlf(new_body)), 10000u);
    EXPECT_EQ(bytes("SHORT.108"), lead + "108 : " + five_digits(crc16(crlf(new_body))) + "\r\n" + crlf(new_body));
    expect_downlink_catches_up(*this, dir.path(), "101", "108", ".101", ".108");
}

// The new short list is in place when its diff cannot be made: exit 2, and
// the message names the diff, with its folder's reason, not the folder.
TEST_F(Diffs, DiffThatCannotBeCreatedIsNamedAndTheShortListStands) {
    const std::vector<std::string> earlier = {"Zone,1,Zone_1", ",9,Gone"};
    file("SHORT.101",
         ";A Shortlist of Testnet Nodelist for day 101 : " + five_digits(crc16(crlf(earlier))) + "\r\n" + crlf(earlier),
         11);
    file("nl/NODELIST.108", list_of("108", week1), 18);
    control("HEADER STANDARD\nTARGETDIFF out/SHORTDIF\n");
    const RunResult r = run();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Error can't create out/SHORTDIF.108: No such file or directory\n");
    EXPECT_NE(bytes("SHORT.108").find("Host,203,Net_203\r\n"), std::string::npos);
    EXPECT_FALSE(exists("out"));
}

// Large weeks at every amount of change, with lines that repeat (many a
// node has the same line) and changed lines that are another line's equal:
// whatever the search leaves out or cuts short, nlpatch must rebuild the
// new week byte for byte, and up to a third of the lines changed the diff
// adds hardly more lines than GNU diff's edit does.
// The lines a nodediff adds, its commands' A counts together.
size_t added_lines(const std::string& diff) {
    const std::vector<std::string> lines = lines_of(diff);
    size_t added = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        const size_t count = std::stoul(lines[i].substr(1));
        if (lines[i][0] == 'A') added += count, i += count;
    }
    return added;
}

std::vector<std::string> random_week(std::mt19937& random, size_t nodes, const std::vector<std::string>* last,
                                     unsigned percent) {
    std::vector<std::string> body = {";S comment", "Zone,1,Zone_1", ",2,Gate", "Region,10,Region_10"};
    const auto node = [&](size_t n) {
        if (random() % 4 == 0) return std::string(",1,Node");
        return "," + std::to_string(n % 500 + 1) + ",Node_" + std::to_string(random() % 100000) + ",Town,Sysop,-Unpublished-,300";
    };
    if (last == nullptr) {
        for (size_t n = 0; n < nodes; ++n) {
            if (n % 50 == 0) body.push_back("Host," + std::to_string(1000 + n / 50) + ",Net");
            body.push_back(node(n));
        }
    } else {
        for (size_t n = body.size(); n + 3 < last->size(); ++n) {
            const std::string& line = (*last)[n];
            if (line.rfind("Host,", 0) == 0 || random() % 100 >= percent) {
                body.push_back(line);
            } else if (random() % 8 == 0) {
                continue;  // gone
            } else {
                body.push_back(node(n));
                if (random() % 8 == 0) body.push_back(node(n + 1));  // and a new one beside it
            }
        }
    }
    for (const char* line : {"Region,11,Region_11", "Host,203,Net_203", ",1,Node"}) body.push_back(line);
    return body;
}

TEST_F(Diffs, DownlinkAppliesTheDiffsOfLargeWeeksAtEveryAmountOfChange) {
    NEED_NLPATCH();
    std::mt19937 random(2027);
    control("HEADER STANDARD\nTARGETDIFF SHORTDIF\n");
    for (const size_t nodes : {3000u, 40000u}) {
        const std::vector<std::string> base = random_week(random, nodes, nullptr, 0);
        for (const unsigned percent : {1u, 10u, 30u, 100u}) {
            SCOPED_TRACE(std::to_string(nodes) + " nodes, " + std::to_string(percent) + "% changed");
            fs::remove(dir / "SHORT.101");
            fs::remove(dir / "SHORT.108");
            fs::remove(dir / "SHORTDIF.108");
            fs::remove(dir / "nl/NODELIST.108");
            const std::string first = list_of("101", base);
            const RunResult r = two_weeks(first, list_of("108", random_week(random, nodes, &base, percent)));
            ASSERT_EQ(r.status, 0) << r.err;
            expect_downlink_catches_up(*this, dir.path(), "101", "108", ".101", ".108");
            if (percent > 30 || access("/usr/bin/diff", X_OK) != 0) continue;
            const RunResult gnu = run_in(dir.path(), "/usr/bin/diff", {"SHORT.101", "SHORT.108"});
            size_t gnu_added = 0;
            for (const std::string& line : lines_of(gnu.out)) gnu_added += line.rfind("> ", 0) == 0;
            EXPECT_LE(added_lines(bytes("SHORTDIF.108")), gnu_added + gnu_added / 20 + 1);
        }
    }
}

// ---- Lists and diffs under one base ----

// A list whose header names its day as networks do ("Day number 108").
std::string dated_list(const std::string& day, const std::vector<std::string>& body) {
    const std::string rest = crlf(body);
    return ";A Testnet Nodelist -- Day number " + day + " : " + five_digits(crc16(rest)) + "\r\n" + rest;
}

class OneBase : public Diffs {
protected:
    void control_one_base(bool with_diffs) {
        write_bytes(dir / "my.ctl", std::string("SOURCELIST nl/net\nTARGETLIST SHORT\n") +
                                        (with_diffs ? "NODEDIFF nl/net\n" : "") + "INCLUDE_REGION 10\nINCLUDE_NET 203\n");
    }
};

TEST_F(OneBase, NewestListIsTheSourceAndNewerDiffsApplyToIt) {
    const std::string l1 = dated_list("101", week1), l2 = dated_list("108", week2), l3 = dated_list("115", week3);
    // An old week's list and diff are there as well: neither is taken.
    file("nl/net.094", dated_list("094", week1), 4);
    file("nl/net.d01", diff_of(dated_list("094", week1), l1), 11);
    file("nl/net.101", l1, 11);
    file("nl/net.d08", diff_of(l1, l2), 18);
    file("nl/net.d15", diff_of(l2, l3), 25);
    control_one_base(false);
    RunResult r = run();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(exists("SHORT.101"));
    EXPECT_FALSE(exists("SHORT.d15"));
    control_one_base(true);
    r = run();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The full list is named by the day number in its header.
    EXPECT_EQ(bytes("nl/net.115"), full_list(l3));
    EXPECT_TRUE(exists("SHORT.115"));
    // Next week the list made is the newest, and nothing applies to it.
    set_date(dir / "nl/net.115", 2026, 4, 26);
    r = run();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

TEST_F(OneBase, FullListTakesTheDiffsNumberElseTheDayNumber) {
    const std::string no_name = "Error, no name for the list nl/net.d08 makes\n";
    struct Case {
        const char* what;
        std::string diff_name;
        std::string new_list;
        std::string full_list;  // empty where the run must fail with `message`
        std::string message;
    } cases[] = {
        {"day number", "net.d08", dated_list("108", week2), "nl/net.108", ""},
        {"day number 2", "net.d02", dated_list("2", week2), "", "Error, no name for the list nl/net.d02 makes\n"},
        {"neither", "net.d08", list_of("108", week2), "", no_name},
        {"a day number too long", "net.d08", dated_list("1080", week2), "", no_name},
        // Three digits name the full list even here, where that is the diff
        // itself: it is never replaced.
        {"three digits", "net.108", dated_list("111", week2), "",
         "Error, nl/net.108 exists and is another list, not replaced\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& name : dir.names())
            if (name.rfind("SHORT", 0) == 0) fs::remove(dir / name);
        fs::remove_all(dir / "nl");
        fs::create_directory(dir / "nl");
        const std::string l1 = dated_list("101", week1), diff = diff_of(l1, c.new_list);
        file("nl/net.101", l1, 11);
        file("nl/" + c.diff_name, diff, 18);
        file("SHORT.101", "old short list\r\n", 12);
        control_one_base(true);
        const RunResult r = run();
        if (c.full_list.empty()) {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            EXPECT_EQ(bytes("SHORT.101"), "old short list\r\n");
            EXPECT_EQ(bytes("nl/" + c.diff_name), diff);
            EXPECT_EQ(dir.names(), (std::vector<std::string>{"SHORT.101", "my.ctl", "nd", "nl"}));
            EXPECT_EQ(names_in(dir / "nl"), (std::vector<std::string>{"net.101", c.diff_name}));
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(bytes(c.full_list), full_list(c.new_list));
        }
    }
}

TEST_F(OneBase, ArchiveIsReadForItsListAndIsADiffOnlyWhereItHoldsNoList) {
    const std::string l1 = dated_list("101", week1), l2 = dated_list("108", week2);
    // A ZIP holding this week's list beside a stale diff (newer, first in
    // its directory): it is the week's list.
    make_archive("stale-diff", dir / "nl/net.z01", l1, "net.101");
    set_date(dir / "nl/net.z01", 2026, 4, 11);
    control_one_base(true);
    RunResult r = run();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("SHORT.101 from net.101 in nl/net.z01\n") != std::string::npos, true) << r.out;
    // A ZIP holding only a diff is a diff, applied after that list.
    make_archive("deflated", dir / "nl/net.z08", diff_of(l1, l2), "net.d08");
    set_date(dir / "nl/net.z08", 2026, 4, 18);
    r = run();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(bytes("nl/net.108"), full_list(l2));
    EXPECT_TRUE(exists("SHORT.108"));
}

// Two node lines that differ but share the diff's 32-bit line hash (FNV-1a,
// the hash going on alike over the line ends they share), found among
// made-up names.
std::pair<std::string, std::string> lines_of_one_hash() {
    const auto line = [](uint32_t i) { return ",7,Node_" + std::to_string(i) + ",Town,Sysop,-Unpublished-,300"; };
    std::unordered_map<uint32_t, uint32_t> seen;
    seen.reserve(1u << 18);
    for (uint32_t i = 0;; ++i) {
        uint32_t hash = 2166136261u;
        for (const char c : line(i)) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
        const auto [at, fresh] = seen.emplace(hash, i);
        if (!fresh) return {line(at->second), line(i)};
    }
}

// A week where one line became another of the same hash: the comparison
// takes them for one, the writer finds they differ, and the diff made anew
// under a second hash still changes that line alone.
TEST_F(Diffs, LinesOfOneHashCostTheDiffOneLine) {
    NEED_NLPATCH();
    const auto [before, after] = lines_of_one_hash();
    std::vector<std::string> old_week = week1, new_week = week1;
    old_week.insert(old_week.begin() + 5, before);
    new_week.insert(new_week.begin() + 5, after);
    control("HEADER STANDARD\nTARGETDIFF SHORTDIF\n");
    const RunResult r = two_weeks(list_of("101", old_week), list_of("108", new_week));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(added_lines(bytes("SHORTDIF.108")), 2u) << bytes("SHORTDIF.108");
    expect_downlink_catches_up(*this, dir.path(), "101", "108", ".101", ".108");
}

// ---- Real lists ----

#define NEED_REAL_LISTS() \
    if (real_lists().empty()) GTEST_SKIP() << "the shared nodelists folder is absent: real diffs need ../shared/data/nodelists"

TEST_F(Diffs, RealWeekEqualsThePublishedListAndWhatNlpatchMakes) {
    NEED_REAL_LISTS();
    const fs::path real = real_lists() / "fidonet-1996";
    // The year turns between the two files, so the number falls from 362 to 003. Their dates, 11
    // and 18 April, give the order that the names do not.
    file("nl/NODELIST.362", read_bytes(real / "nodelist.362"), 11);
    file("nd/NODEDIFF.003", read_bytes(real / "nodediff.003"), 18);
    // Written out here because control() would add its own choice of region and net to these
    // lines.
    write_bytes(dir / "my.ctl", "SOURCELIST nl/NODELIST\nTARGETLIST SHORT\nNODEDIFF nd/NODEDIFF\nINCLUDE_REGION 24\n"
                                "INCLUDE_NET 2:203\nINCLUDE_REGION 17\n");
    const RunResult r = run();
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string ours = bytes("nl/NODELIST.003");
    ASSERT_FALSE(ours.empty());
    EXPECT_EQ(ours.back(), '\x1A');
    const std::string published = read_bytes(real / "nodelist.003");
    // Compared line by line, so a difference in CR or Ctrl-Z between the two files does not count.
    EXPECT_TRUE(lines_of(ours) == lines_of(published));
    // The applier is a second judge here and not a condition: without it the test still checks
    // against the published list.
    if (access(nlpatch, X_OK) == 0) {
        int status = -1;
        const std::string patched = applied_by_nlpatch(read_bytes(real / "nodelist.362"), "nodelist.362",
                                                       read_bytes(real / "nodediff.003"), "nodediff.003", status);
        EXPECT_EQ(status, 0);
        // The last byte is the Ctrl-Z checked above, which the applier's result does not have.
        EXPECT_TRUE(ours.substr(0, ours.size() - 1) == patched) << "nlpatch's list differs";
    }
    // The short list cut from the published list is the same, byte for byte.
    const std::string from_diff = bytes("SHORT.003");
    // A second folder holds the published list and no NODEDIFF line, with the same selection. Its
    // short list shows that going through the diff changes nothing in the outcome.
    TempDir other;
    fs::create_directory(other / "nl");
    write_bytes(other / "nl/NODELIST.003", published);
    write_bytes(other / "my.ctl", "SOURCELIST nl/NODELIST\nTARGETLIST SHORT\nINCLUDE_REGION 24\nINCLUDE_NET 2:203\n"
                                  "INCLUDE_REGION 17\n");
    const RunResult direct = run_in(other.path(), pelvan_program(), {"my.ctl"});
    ASSERT_EQ(direct.status, 0) << direct.err;
    EXPECT_TRUE(read_bytes(other / "SHORT.003") == from_diff);
}

TEST_F(Diffs, RealTwoWeeksOfAShortListReachTheDownlink) {
    NEED_REAL_LISTS();
    NEED_NLPATCH();
    const fs::path real = real_lists() / "fidonet-1996";
    control("HEADER STANDARD\nTARGETDIFF SHORTDIF\nINCLUDE_REGION 24\n");
    file("nl/NODELIST.362", read_bytes(real / "nodelist.362"), 11);
    ASSERT_EQ(run().status, 0);
    set_date(dir / "SHORT.362", 2026, 4, 11);
    file("nd/NODEDIFF.003", read_bytes(real / "nodediff.003"), 18);
    const RunResult r = run();
    ASSERT_EQ(r.status, 0) << r.err;
    size_t diff_lines = 0;
    expect_downlink_catches_up(*this, dir.path(), "362", "003", ".362", ".003", &diff_lines);
    // A few lines changed in the region, not the whole list.
    EXPECT_LT(diff_lines * 10, lines_of(bytes("SHORT.003")).size());
}

// ---- tqwNet's weeks, as the network ships them under one base ----

#define NEED_TQWNET()        \
    if (real_lists().empty()) \
    GTEST_SKIP() << "the shared nodelists folder is absent: tqwNet's weeks need ../shared/data/nodelists"

struct Shipped {
    const char* name;  // in the real folder
    int month, day, minute;
};

// The short list of net 1337:2 cut from tqwNet's list of day 311 alone.
std::string tqwnet_reference_short_list() {
    TempDir other;
    write_bytes(other / "tqwnet.311", read_bytes(real_lists() / "tqwnet-2025/tqwnet.311"));
    write_bytes(other / "my.ctl", "SOURCELIST tqwnet\nTARGETLIST SHORT\nINCLUDE_NET 1337:2\n");
    const RunResult r = run_in(other.path(), pelvan_program(), {"my.ctl"});
    return r.status == 0 ? read_bytes(other / "SHORT.311") : std::string();
}

TEST_F(Diffs, RealTqwnetWeeksInOneBase) {
    NEED_TQWNET();
    const fs::path real = real_lists() / "tqwnet-2025";
    const std::string reference = tqwnet_reference_short_list();
    ASSERT_FALSE(reference.empty());
    // Each week's diff comes last, so that the newest member is a diff.
    const std::vector<Shipped> everything = {
        {"tqwnet.290", 10, 17, 0}, {"tqwnet.z90", 10, 17, 1}, {"tqwnet.297", 10, 24, 0}, {"tqwnet.z97", 10, 24, 1},
        {"tqwnet.d97", 10, 24, 2}, {"tqwnet.311", 11, 7, 0},  {"tqwnet.z11", 11, 7, 1},  {"tqwnet.d11", 11, 7, 2}};
    struct Case {
        const char* what;
        std::vector<Shipped> files;
        bool nodediff;
        std::string status_line;  // after "Creating Short List "
    } cases[] = {
        {"everything shipped", everything, false, "SHORT.311 from tqwnet.311 in spool/tqwnet.z11"},
        {"everything shipped, with NODEDIFF", everything, true, "SHORT.311 from tqwnet.311 in spool/tqwnet.z11"},
        {"plain lists and diffs", {{"tqwnet.290", 10, 17, 0}, {"tqwnet.297", 10, 24, 0}, {"tqwnet.d97", 10, 24, 2},
                                   {"tqwnet.311", 11, 7, 0}, {"tqwnet.d11", 11, 7, 2}}, false, "SHORT.311"},
        {"the first list and two diffs", {{"tqwnet.290", 10, 17, 0}, {"tqwnet.d97", 10, 24, 2}, {"tqwnet.d11", 11, 7, 2}},
         true, "SHORT.311"},
        {"the first list zipped and two diffs", {{"tqwnet.z90", 10, 17, 0}, {"tqwnet.d97", 10, 24, 2},
                                                 {"tqwnet.d11", 11, 7, 2}}, true,
         "SHORT.311 from tqwnet.290 in spool/tqwnet.z90"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir place;
        fs::create_directory(place / "spool");
        for (const Shipped& f : c.files) {
            write_bytes(place / "spool" / f.name, read_bytes(real / f.name));
            set_date(place / "spool" / f.name, 2025, f.month, f.day, 9, f.minute);
        }
        write_bytes(place / "my.ctl", std::string("SOURCELIST spool/tqwnet\nTARGETLIST SHORT\n") +
                                          (c.nodediff ? "NODEDIFF spool/tqwnet\n" : "") + "INCLUDE_NET 1337:2\n");
        const std::vector<std::string> before = names_in(place / "spool");
        const RunResult r = run_in(place.path(), pelvan_program(), {"my.ctl"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("Creating Short List " + c.status_line + "\n"), std::string::npos) << r.out;
        EXPECT_TRUE(read_bytes(place / "SHORT.311") == reference);
        const bool made = c.nodediff && std::find(before.begin(), before.end(), "tqwnet.311") == before.end();
        std::vector<std::string> after = before;
        if (made) {
            after.push_back("tqwnet.311");
            std::sort(after.begin(), after.end());
            // The list the diffs make is the published one, line for line.
            EXPECT_TRUE(lines_of(read_bytes(place / "spool/tqwnet.311")) == lines_of(read_bytes(real / "tqwnet.311")));
        }
        EXPECT_EQ(names_in(place / "spool"), after);
    }
}

}  // namespace
