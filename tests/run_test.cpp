// The built program, run as a user runs it, in a scratch directory.
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crc16.h"
#include "support.h"

namespace {

using namespace testing_support;

// The expected texts are compared byte for byte, so this must be the exact three-byte sequence the
// program prints in a UTF-8 locale. Runs under LC_ALL=C are matched against a plain "*" instead.
const std::string square = "\xE2\x96\xA0";  // the status lines' mark in UTF-8
// Default environment of the fixture's runs. A test that passes its own environment has to name
// the locale again if it still expects the square mark.
const std::vector<std::string> utf8 = {"LC_ALL=C.UTF-8"};

// The width comes from this test's own pointers, 8 bytes giving "64 bit", so the text matches only
// when the test and the program are built for the same word size.
std::string mode_line() {
    return square + " Running in Linux " + std::to_string(sizeof(void*) * 8) + " bit Mode\n";
}

// Builds a whole expected short list from its body. The CRC covers the body alone, not the header
// that carries it, and is written in decimal without leading zeros. The body must already have its
// CR LF line ends, because they count in the CRC.
std::string stamped(const std::string& body) {
    return ";A            ** Shortlist **          " + std::to_string(crc16(body)) + "\r\n" + body;
}

// A node line belongs to the nearest header line above it, so the order matters: ",1,Indep" is an
// independent of region 10 while the next ",1,Node" is in net 102. The first line is the source's
// own header, which the expected short lists drop in favour of the one from stamped().
const std::vector<std::string> example_list = {
    ";A list of day 115", "Zone,1,Zone_1", ",2,Gate", "Region,10,Region_10", ",1,Indep", "Host,102,Net_102",
    ",1,Node", "Region,11,Region_11", "Host,203,Net_203", ",1,Node", "Host,204,Net_204", ",1,Node",
};

// The rows of a screen file of the screen harness, trailing blanks dropped,
// and its last line "cursor COLUMN ROW".
std::vector<std::string> screen_rows(const fs::path& screen_file) {
    std::vector<std::string> rows;
    std::string row;
    for (char c : read_bytes(screen_file)) {
        // A row is stored only when its newline arrives, so text after the last newline would not
        // be returned. Blanks inside a row and at its start are kept, since they carry the column
        // layout.
        if (c != '\n') {
            row += c;
            continue;
        }
        while (!row.empty() && row.back() == ' ') row.pop_back();
        rows.push_back(row);
        row.clear();
    }
    return rows;
}

// GoogleTest builds a new fixture object for each test, so tests share no files. The source family
// lives in nl, while control files and most short lists stand in the top folder, which keeps the
// checks on dir.names() short.
class Run : public ::testing::Test {
protected:
    TempDir dir;

    void SetUp() override { fs::create_directory(dir / "nl"); }
    // The date decides which family member a run picks, so it is set after the content: writing
    // the file would renew its modification time. The year is fixed at 2026, and tests that need
    // another year call set_date themselves.
    void list(const std::string& name, const std::string& content, int month = 4, int day = 25) {
        write_bytes(dir / "nl" / name, content);
        set_date(dir / "nl" / name, 2026, month, day);
    }
    // The default name has to be given on the command line as well, because a run without a file
    // argument looks for pelvan.ctl.
    void control(const std::string& text, const std::string& name = "my.ctl") { write_bytes(dir / name, text); }
    // The scratch folder is the working directory, so relative names in a control file are found
    // there. A user of -1 leaves the run under the current user.
    RunResult run(const std::vector<std::string>& args, const std::vector<std::string>& env = utf8, int user = -1) {
        return run_in(dir.path(), pelvan_program(), args, env, user);
    }
};

// Three members of one family differ in date, and the newest has to win. Its extension passes to
// the target, so SHORT becomes SHORT.115, and the line "Zone,1,old" would betray a wrong choice.
TEST_F(Run, RoadOfOneRun) {
    list("NODELIST.101", crlf({"Zone,1,old"}), 4, 11);
    list("NODELIST.108", crlf({"Zone,1,old"}), 4, 18);
    list("NODELIST.115", crlf(example_list), 4, 25);
    control("SOURCELIST nl/NODELIST\nTARGETLIST SHORT\nINCLUDE_REGION 10\nINCLUDE_NET 203\n");
    const RunResult r = run({"my.ctl"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, mode_line() + square + " Creating Short List SHORT.115\n" + square + " Calculating CRC\n" + square +
                         " Finished\n");
    // Region 10 brings its independent and its net 102. Net 203 comes alone: the line of region 11
    // above it is not written, and net 204 is left out.
    EXPECT_EQ(read_bytes(dir / "SHORT.115"),
              stamped(crlf({"Zone,1,Zone_1", ",2,Gate", "Region,10,Region_10", ",1,Indep", "Host,102,Net_102",
                            ",1,Node", "Host,203,Net_203", ",1,Node"})));
    // The check file went at the end: a mailer given the base name finds the list.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"SHORT.115", "my.ctl", "nl"}));
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);  // no terminal: no escape codes anywhere
}

// Checks how the entries work together: overlapping ones, a keyword in lower case, several blanks
// after a keyword, and lines that must select nothing.
TEST_F(Run, WorkedExamplesTogether) {
    // The control file of the reader's example over the scan's example list.
    list("NODELIST.115", crlf({";A list of day 115", ";", "Zone,1,Zone_1", ",2,Gate", "Region,10,Region_10",
                               ",1,Indep", "Host,102,Net_102", ",1,Node", "Hub,100,Hub", "Host,103,Net_103",
                               ",1,Node", "Region,11,Region_11", ",5,Indep", "Host,203,Net_203", ",1,Node",
                               "Zone,2,Zone_2", ",2,Gate", "Region,20,Region_20", ",7,Indep", "Host,2401,Net_2401",
                               ",1,Node"}));
    // Net 102 is already part of region 10 and must appear once. INCL_REGN_INDP 20 takes the
    // region line and its independent but not net 2401. The indented line and the one with a tab
    // after the keyword add no entry.
    control(
        "; short list for my hub\n"
        "SOURCELIST nl/NODELIST\n"
        "TARGETLIST SHORT\n"
        "include_region   10\n"
        "INCLUDE_NET 102\n"
        "INCL_REGN_INDP 20\n"
        "INCLUDE_NET 203 \n"
        " INCLUDE_NET 305\n"
        "INCLUDE_NET\t30\n"
        "\n");
    const RunResult r = run({"my.ctl"});
    EXPECT_EQ(r.status, 0);
    // Net "203 " with its blank matches no Host line; zone 2 comes along with region 20.
    EXPECT_EQ(read_bytes(dir / "SHORT.115"),
              stamped(crlf({"Zone,1,Zone_1", ",2,Gate", "Region,10,Region_10", ",1,Indep", "Host,102,Net_102",
                            ",1,Node", "Hub,100,Hub", "Host,103,Net_103", ",1,Node", "Zone,2,Zone_2",
                            "Region,20,Region_20", ",7,Indep"})));
}

// Every control file written here would succeed, so the exit status alone tells which name the run
// settled on. Options do not count as names, and of several names the last is used: a missing
// first name does no harm, a missing last one ends the run.
TEST_F(Run, ChoosesTheControlFileFromTheCommandLine) {
    list("NODELIST.115", crlf(example_list));
    const std::string good = "SOURCELIST nl/NODELIST\nTARGETLIST SHORT\nINCLUDE_NET 203\n";
    control(good, "pelvan.ctl");
    control(good, "second.ctl");
    control(good, "my file.ctl");
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{}, 0},
        {{"-x", "-y"}, 0},
        {{"missing.ctl", "second.ctl"}, 0},
        {{"second.ctl", "missing.ctl"}, 1},
        {{"my file.ctl"}, 0},
        {{(dir / "second.ctl").string()}, 0},  // an absolute path names a file here, not an option
        {{""}, 1},
    };
    for (const Case& c : cases) {
        const RunResult r = run(c.args);
        // The last argument labels a failure. The test for an empty vector is needed because
        // back() on one is undefined.
        EXPECT_EQ(r.status, c.status) << (c.args.empty() ? "" : c.args.back());
    }
}

// The status line goes to standard output and the whole complaint, with its own square mark, to
// standard error. The last line pairs the default file name with the system's text for the failed
// open.
TEST_F(Run, MissingControlFile) {
    const RunResult r = run({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, mode_line());
    EXPECT_EQ(r.err,
              "! ERROR! Can't open control file.\n" + square +
                  " The control file must be either in the current\n  directory or specified on the command line.\n"
                  "pelvan.ctl: No such file or directory\n");
}

// These runs stop before the "Creating Short List" line, so standard output holds the mode line
// and nothing more. Compare FailuresOfTheExtraction, whose runs get past that point.
TEST_F(Run, ConfigurationThatCannotBeUsed) {
    list("NODELIST.115", crlf(example_list));
    // INCL_REGN_INDP alone does not satisfy the demand for a region or net. The refused number has
    // ten digits; entries of nine are accepted, as the run with a hundred thousand of them shows.
    struct Case {
        std::string control, err;
    } cases[] = {
        {"SOURCELIST nl/NONE\nTARGETLIST SHORT\nINCLUDE_NET 1\n", "Error, unable to open source list nl/NONE\n"},
        {"SOURCELIST nl/NODELIST\nTARGETLIST no/SHORT\nINCLUDE_NET 1\n",
         "Error, unable to create target list no/SHORT: No such file or directory\n"},
        {"SOURCELIST nl/NODELIST\nTARGETLIST SHORT\nINCL_REGN_INDP 1\n", "Error, no regions or nets specified!\n"},
        {"SOURCELIST nl/NODELIST\nTARGETLIST SHORT\nINCLUDE_NET 1234567890\n",
         "Error, entry too long in control file: 1234567890\n"},
    };
    for (const Case& c : cases) {
        control(c.control);
        const RunResult r = run({"my.ctl"});
        EXPECT_EQ(r.status, 1) << c.control;
        EXPECT_EQ(r.out, mode_line());
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(Run, OverlongNameIsRefusedNotCut) {
    // On POSIX systems PATH_MAX counts the terminating null, so a name of PATH_MAX characters is
    // one too long. The message repeats the name in full.
    const std::string name(PATH_MAX, 'n');
    const RunResult r = run({name});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error, name too long: " + name + "\n");
}

// Linux lets a process open its own /proc/self/mem, but a read at offset 0 hits an unmapped
// address and gives an input/output error. That makes a source that opens well and then fails in
// reading.
TEST_F(Run, FailedReadOfTheSourceIsAnError) {
    // The bare family member "mem" is chosen; reading it fails at once.
    control("SOURCELIST /proc/self/mem\nTARGETLIST SHORT\nINCLUDE_NET 1\n");
    const RunResult r = run({"my.ctl"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error reading /proc/self/mem: Input/output error\n");
    // The chosen member has no extension, so the target would be plain SHORT as well: this one
    // check covers both the short list and the check file.
    EXPECT_FALSE(fs::exists(dir / "SHORT"));  // the check file went with the failed run
}

TEST_F(Run, AsciiStandInsOutsideUtf8) {
    const RunResult r = run({}, {"LC_ALL=C"});
    // "* Running in " is 13 characters long, so the comparison stops before the system name and
    // word size.
    EXPECT_EQ(r.out.substr(0, 13), "* Running in ");
    // "! ERROR! Can't open control file." is 33 characters long, so the newline stands at index 33
    // and the mark must follow it directly.
    EXPECT_EQ(r.err.find("\n* The control file"), 33u);
}

// Here a source has been chosen, so the status line already names the target with its extension
// when the run fails. Each case must leave the source list as it was.
TEST_F(Run, FailuresOfTheExtraction) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> lists;  // name, content (dated 2026-04-25)
        std::string control;
        std::string status_line_end, err;
    } cases[] = {
        {"no zone line", {{"NODELIST.115", crlf({";A", "Region,1,R"})}},
         "SOURCELIST nl/NODELIST\nTARGETLIST SHORT\nINCLUDE_NET 1\n", "SHORT.115\n",
         "Error, No zone statement in list!\n"},
        {"target cannot be created", {{"NODELIST.115", crlf(example_list)}},
         "SOURCELIST nl/NODELIST\nTARGETLIST nl/T\nINCLUDE_NET 1\n", "nl/T.115\n",
         "Error can't create nl/T.115\n"},
        {"target is the source", {{"NODELIST.115", crlf(example_list)}},
         "SOURCELIST nl/NODELIST\nTARGETLIST nl/SAME\nINCLUDE_NET 1\n", "nl/SAME.115\n",
         "Error, TARGETLIST names the source list: nl/SAME.115\n"},
    };
    // The folder is rebuilt for each case, so that nothing a former run did to the source can
    // carry over.
    for (const Case& c : cases) {
        fs::remove_all(dir / "nl");
        fs::create_directory(dir / "nl");
        for (const auto& [name, content] : c.lists) list(name, content);
        // A folder under the target's name stands in the way of the file that the second case
        // would create. It is there in the other cases too, where it does no harm.
        fs::create_directory(dir / "nl" / "T.115");
        // The link text is resolved from the link's own folder, so the bare name leads to
        // nl/NODELIST.115. Writing through nl/SAME.115 would overwrite the list being read,
        // although the two names differ.
        fs::create_symlink("NODELIST.115", dir / "nl" / "SAME.115");
        control(c.control);
        const RunResult r = run({"my.ctl"});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, mode_line() + square + " Creating Short List " + c.status_line_end) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        // Relies on the first entry of lists being NODELIST.115, which holds for each case; a new
        // case has to keep that order.
        EXPECT_EQ(read_bytes(dir / "nl" / "NODELIST.115"), c.lists[0].second) << c.what;
    }
}

// The member exists but is dated 1975 and does not qualify. With no member chosen there is no
// extension to pass on, so the status line says plain SHORT and the error names the family, not a
// file.
TEST_F(Run, NoQualifyingSourceNamesTheFamily) {
    write_bytes(dir / "nl" / "NODELIST.115", crlf(example_list));
    set_date(dir / "nl" / "NODELIST.115", 1975, 1, 1);
    control("SOURCELIST nl/NODELIST\nTARGETLIST SHORT\nINCLUDE_NET 1\n");
    const RunResult r = run({"my.ctl"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, mode_line() + square + " Creating Short List SHORT\n");
    EXPECT_EQ(r.err, "Error, unable to open source list nl/NODELIST\n");
}

// Faults a field trial found, each as a user met it: the control file, the
// command line and what stands beside the short list, and what the run must
// then say and leave.
TEST_F(Run, FaultsOfTheFieldTrial) {
    // In the first case the line after the mark is 11 + 64 + 3 = 78 characters, just the limit. If
    // the mark's three bytes counted, the line would be 81 long and the number 203 would fall
    // outside it.
    const std::string bom = "\xEF\xBB\xBF";
    const std::string job = "SOURCELIST nl/NODELIST\nTARGETLIST SHORT\n";
    const std::string empty_short = "Warning, empty file SHORT beside the short list: a mailer given that name reads it instead\n";
    // For short_before, null and "" mean different things: no file at all, or an empty one, which
    // earns a warning. The lines field is read only when the expected status is 0, so failing
    // cases leave it empty.
    struct Case {
        const char* what;
        std::string control;
        std::vector<std::string> args;
        const char* short_before;  // what stands under the bare target name before the run, or null
        int status;
        std::string err;
        std::vector<std::string> lines;  // the short list's lines after its header
    } cases[] = {
        {"a byte order mark counts for nothing in the first line's 78 characters",
         bom + "INCLUDE_NET" + std::string(64, ' ') + "203\n" + job, {"my.ctl"}, nullptr, 0, "",
         {"Zone,1,Zone_1", ",2,Gate", "Host,203,Net_203", ",1,Node"}},
        {"an indented keyword is a comment, and says so", job + "INCLUDE_NET 203\n  INCLUDE_NET 204\n", {"my.ctl"},
         nullptr, 0, "Warning, indented line taken as a comment:   INCLUDE_NET 204\n",
         {"Zone,1,Zone_1", ",2,Gate", "Host,203,Net_203", ",1,Node"}},
        {"an unknown option is ignored, with a word", job + "INCLUDE_NET 203\n", {"-v", "my.ctl", "--bogus"}, nullptr,
         0, "Warning, unknown option ignored: -v\nWarning, unknown option ignored: --bogus\n",
         {"Zone,1,Zone_1", ",2,Gate", "Host,203,Net_203", ",1,Node"}},
        {"an empty file beside the list is left, with a warning", job + "INCLUDE_NET 203\n", {"my.ctl"}, "", 0,
         empty_short, {"Zone,1,Zone_1", ",2,Gate", "Host,203,Net_203", ",1,Node"}},
        {"a file with data beside the list is left, silently", job + "INCLUDE_NET 203\n", {"my.ctl"}, "mine", 0, "",
         {"Zone,1,Zone_1", ",2,Gate", "Host,203,Net_203", ",1,Node"}},
        {"a failed run takes its check file with it", job + "INCL_REGN_INDP 10\n", {"my.ctl"}, nullptr, 1,
         "Error, no regions or nets specified!\n", {}},
        {"a control file that is a folder says so", "", {"nl"}, nullptr, 1,
         "! ERROR! Can't open control file.\n" + square +
             " The control file must be either in the current\n  directory or specified on the command line.\n"
             "nl: Is a directory\n",
         {}},
    };
    for (const Case& c : cases) {
        // The scratch folder itself goes, with the short list and anything else of the former
        // case, and create_directories makes it again together with nl. Otherwise a case could
        // pass on what an earlier run left.
        fs::remove_all(dir.path());
        fs::create_directories(dir / "nl");
        list("NODELIST.115", crlf(example_list));
        if (c.short_before != nullptr) write_bytes(dir / "SHORT", c.short_before);
        control(c.control);
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        // A failing case has no list to compare; its status, its message and the state of the bare
        // name are what count.
        if (c.status == 0) {
            EXPECT_EQ(read_bytes(dir / "SHORT.115"), stamped(crlf(c.lines))) << c.what;
        }
        // Whatever stood under the bare name stays as it was; a check file
        // the run made is gone.
        if (c.short_before != nullptr) {
            EXPECT_EQ(read_bytes(dir / "SHORT"), c.short_before) << c.what;
        } else {
            EXPECT_FALSE(fs::exists(dir / "SHORT")) << c.what;
        }
    }
}

// On Linux /dev/full can be opened, while writing to it fails for lack of space. The message about
// creating, not writing, and the missing CRC phase show that the run refused the device before
// that point.
TEST_F(Run, ADeviceAtTheTargetIsNeverWritten) {
    // The bare family member has no extension, so the target is the device itself.
    list("NODELIST", crlf(example_list));
    control("SOURCELIST nl/NODELIST\nTARGETLIST /dev/full\nINCLUDE_REGION 10\n");
    const RunResult r = run({"my.ctl"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error can't create /dev/full\n");
    EXPECT_EQ(r.out.find("Calculating"), std::string::npos);
}

// A folder where no file can be made, a list its owner made read-only, and
// a folder that may be written and entered but not listed (so that its
// entry cannot be made durable): either way exit 1, the old list stands and
// nothing is left beside it.
TEST_F(Run, AListThatMayNotBeReplacedIsLeftAsItWas) {
    // Root ignores permissions, so the run drops to nobody, who runs a copy
    // of the program here: the build folder may lie where only root can enter.
    list("NODELIST.115", crlf(example_list));
    // Only root can switch to another user. When the tests run as an ordinary user, permissions
    // bind already, and the program is run from where it was built.
    const bool as_nobody = ::geteuid() == 0;
    std::string program = pelvan_program();
    if (as_nobody) {
        program = (dir / "pelvan").string();
        // copy_file carries the permissions over with the content, so the copy can be executed
        // like the built program.
        fs::copy_file(pelvan_program(), program);
    }
    control("SOURCELIST nl/NODELIST\nTARGETLIST out/SHORT\nINCLUDE_NET 203\n");
    ::chmod(dir.path().c_str(), 0777);
    ::chmod((dir / "nl").c_str(), 0777);
    // The empty SHORT that stands there already is left, with a warning; the
    // message names what refused the new list.
    struct Case {
        // The scanned field tells how far the run gets: the first two cases are refused before the
        // scan, the third only after it. Mode 0333 allows files to be made in the folder but not
        // the folder to be opened for reading.
        const char* what;
        mode_t folder, list;
        const char* error;
        bool scanned;
    } cases[] = {
        {"a folder of mode 0555", 0555, 0666, "Error can't create out/: Permission denied", false},
        {"a list of mode 0444", 0777, 0444, "Error, out/SHORT.115 is read-only", false},
        {"a folder of mode 0333", 0333, 0666, "Error writing out/SHORT.115: Permission denied", true},
    };
    for (const Case& c : cases) {
        // The order matters: the files are written while the folder still has its default mode,
        // because an ordinary user could not create them once it is 0555. On the first round there
        // is no folder yet, and remove_all accepts that.
        fs::remove_all(dir / "out");
        fs::create_directory(dir / "out");
        write_bytes(dir / "out" / "SHORT", "");
        write_bytes(dir / "out" / "SHORT.115", "old");
        ::chmod((dir / "out" / "SHORT").c_str(), 0666);
        ::chmod((dir / "out" / "SHORT.115").c_str(), c.list);
        ::chmod((dir / "out").c_str(), c.folder);
        // 65534 is the usual number of the user nobody on Linux. Straight after the run the folder
        // gets mode 0755 again, since listing it below needs the read permission that 0333 takes
        // away.
        const RunResult r = run_in(dir.path(), program, {"my.ctl"}, utf8, as_nobody ? 65534 : -1);
        ::chmod((dir / "out").c_str(), 0755);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, "Warning, empty file out/SHORT beside the short list: a mailer given that name reads it instead\n"
                         + std::string(c.error) + "\n") << c.what;
        // The CRC status line serves as the sign that the scan was completed.
        EXPECT_EQ(r.out.find("Calculating") != std::string::npos, c.scanned) << c.what;
        EXPECT_EQ(read_bytes(dir / "out" / "SHORT.115"), "old") << c.what;
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(dir / "out")) left.push_back(e.path().filename().string());
        // A directory iterator gives its entries in no set order, so the names are sorted before
        // they are compared. A leftover temporary file would show as a third name.
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"SHORT", "SHORT.115"})) << c.what;
    }
}

// A list with no write permission in its mode is read-only for root too,
// as the read-only attribute is for everyone under DOS and Windows: the
// run refuses it before the scan, whoever runs it, and it stands.
TEST_F(Run, AReadOnlyListIsRefusedByEveryUser) {
    list("NODELIST.115", crlf(example_list));
    control("SOURCELIST nl/NODELIST\nTARGETLIST SHORT\nINCLUDE_NET 203\nLOGFILE run.log\n");
    // Both modes lack every write bit; the second also hides the list from other users. At the end
    // of a round the mode becomes 0644, so that an ordinary user can write the file again in the
    // next.
    for (const mode_t mode : {0444, 0400}) {
        write_bytes(dir / "SHORT.115", "old");
        ::chmod((dir / "SHORT.115").c_str(), mode);
        // No user is named, so a test started as root runs the program as root, which is the case
        // that permissions alone would not stop.
        const RunResult r = run_in(dir.path(), pelvan_program(), {"my.ctl"}, utf8);
        EXPECT_EQ(r.status, 1) << std::oct << mode;
        EXPECT_EQ(r.err, "Error, SHORT.115 is read-only\n") << std::oct << mode;
        EXPECT_EQ(r.out.find("Calculating"), std::string::npos);
        EXPECT_EQ(read_bytes(dir / "SHORT.115"), "old");
        // The log must tell the refusal as well, in the same words as standard error, after the
        // program's tag.
        EXPECT_NE(read_bytes(dir / "run.log").find("PELV Error, SHORT.115 is read-only"), std::string::npos)
            << read_bytes(dir / "run.log");
        ::chmod((dir / "SHORT.115").c_str(), 0644);
    }
}

TEST_F(Run, ScreenOfAWholeRun) {
    list("NODELIST.115", crlf(example_list));
    control("SOURCELIST nl/NODELIST\nTARGETLIST SHORT\nINCLUDE_REGION 10\nINCLUDE_NET 203\n");
    // The harness takes columns, rows, the file for the final screen and its own flags; what
    // follows "--" goes to the program. The flags therefore have to be inserted before that mark.
    const auto screen_of = [&](std::vector<std::string> flags) {
        std::vector<std::string> args = {"80", "25", "screen.txt"};
        args.insert(args.end(), flags.begin(), flags.end());
        args.insert(args.end(), {"--", "my.ctl"});
        const RunResult r = run_in(dir.path(), screen_program(), args, utf8);
        EXPECT_EQ(r.status, 0);
        return screen_rows(dir / "screen.txt");
    };
    // Corners and sides of a double-line box in UTF-8, three bytes for each character. Rows are
    // compared as bytes, but the layout counts columns: 39 line characters and two corners make a
    // box 41 columns wide.
    const std::string top = "\xE2\x95\x94", bottom = "\xE2\x95\x9A", side = "\xE2\x95\x91";
    std::string line;
    for (int i = 0; i < 39; ++i) line += "\xE2\x95\x90";
    const std::vector<std::string> banner = {
        top + line + "\xE2\x95\x97",
        side + " Pellivanto v1.0b                      " + side,
        side + " Makes short lists of nodelists        " + side,
        side + " Zone part, regions and nets you name  " + side,
        bottom + line + "\xE2\x95\x9D",
    };
    std::vector<std::string> shown = screen_of({});
    std::vector<std::string> expected = banner;
    // The mode line loses its newline because screen rows carry none. Net 203 is shown with region
    // 11 although only the net was asked for, so the display names where a net lies, not what was
    // taken.
    expected.insert(expected.end(), {mode_line().substr(0, mode_line().size() - 1),
                                     square + " Creating Short List SHORT.115", "  Region   10           - Added",
                                     "  Region   11 Net  203  - Added", square + " Calculating CRC",
                                     square + " Finished"});
    // Padding with empty rows gives the full 25 before the cursor line is added. The run fills 5
    // banner rows and 6 more, so the cursor rests at column 1 of row 12, counted from 1.
    expected.resize(25);
    expected.push_back("cursor 1 12");
    EXPECT_EQ(shown, expected);

    // Standard output elsewhere: the display begins right below the banner.
    shown = screen_of({"--out-elsewhere"});
    expected = banner;
    // The status lines are gone from the screen, but the progress display is not. Five banner
    // rows, one empty row and two marks fill eight, which puts the cursor on row 9.
    expected.insert(expected.end(), {"", "  Region   10           - Added", "  Region   11 Net  203  - Added"});
    expected.resize(25);
    expected.push_back("cursor 1 9");
    EXPECT_EQ(shown, expected);
}

}  // namespace

namespace {

// With both streams in one file, the order of the text shows the order of the writes. A status
// line still held in a buffer when the error is written would land after it.
TEST(RunOrder, MessagesFollowTheStatusTextOnASharedStream) {
    TempDir dir;
    write_bytes(dir / "my.ctl", "SOURCELIST NONE\nTARGETLIST SHORT\nINCLUDE_NET 1\n");
    // The argument after the script becomes $0, so the program's path reaches the shell as data,
    // and the quotes keep a path with blanks whole.
    const RunResult r = run_in(dir.path(), "/bin/sh", {"-c", "\"$0\" my.ctl 2>&1", pelvan_program()}, {"LC_ALL=C"});
    EXPECT_EQ(r.out, "* Running in Linux " + std::to_string(sizeof(void*) * 8) +
                         " bit Mode\nError, unable to open source list NONE\n");
}

}  // namespace

namespace {

TEST(BundledExample, MakesAStampedShortList) {
    TempDir dir;
    // The run below gets no arguments, so the examples must bring a pelvan.ctl along with the
    // source list it names.
    for (const auto& entry : fs::directory_iterator(PELVAN_EXAMPLES_DIR)) fs::copy(entry.path(), dir / entry.path().filename());
    const RunResult r = run_in(dir.path(), pelvan_program(), {}, {"LC_ALL=C"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string list = read_bytes(dir / "short.115");
    const size_t body = list.find("\r\n") + 2;
    // The CRC is worked out again from the body that was found, and only the header line is
    // compared, so the example's content can change without a change here.
    EXPECT_EQ(list.substr(0, body), stamped(list.substr(body)).substr(0, body));
    EXPECT_NE(list.find("Zone,2,"), std::string::npos);
    // The example list carries a true header CRC of its own, as real lists do.
    const std::string source = read_bytes(dir / "nodelist.115");
    const size_t first_end = source.find("\r\n") + 2;
    // The source's CRC covers everything from the second line up to, but not including, the Ctrl-Z
    // that ends the list.
    const std::string rest = source.substr(first_end, source.find('\x1A') - first_end);
    // Searching backwards from the end of the first line finds the last colon of the header, and
    // the CRC follows it. stoul skips the blanks in between.
    EXPECT_EQ(std::stoul(source.substr(source.rfind(':', first_end) + 1)), crc16(rest));
}

}  // namespace

namespace {

// Nets 203 in two zones, net 240 in zone 1 only, region 24 in zone 2.
const std::vector<std::string> two_zones = {
    ";A list of day 115", "Zone,1,Z1",       ",1,Z1node", "Region,10,R10",   "Host,203,N203z1", ",1,a",
    "Host,240,N240",      ",1,b",            "Zone,2,Z2", ",1,Z2node",       "Region,24,R24",   ",1,R24node",
    "Host,203,N203z2",    ",1,c",            "Host,2410,N2410", ",1,d",
};

// The lines of `two_zones` with these numbers (1 is the first).
std::vector<std::string> two_zones_lines(const std::vector<int>& numbers) {
    // With these numbers 2 and 3 are zone 1 and its node, 5 and 6 net 203 of zone 1, 9 zone 2, and
    // 13 and 14 its net 203. The numbers must lie from 1 to 16, as nothing checks them, and the
    // output keeps the order given.
    std::vector<std::string> out;
    for (int n : numbers) out.push_back(two_zones[static_cast<size_t>(n - 1)]);
    return out;
}

// Every case here ends with status 0: an entry that matches nothing and an unknown keyword bring
// warnings, and the list is made from what remains.
TEST_F(Run, ControlFileCasesAndTheirWarnings) {
    list("NODELIST.115", crlf(two_zones));
    const std::string names = "SOURCELIST nl/NODELIST\nTARGETLIST SHORT\n";
    const std::string not_found = "Warning, not found in nl/NODELIST.115: ";
    const std::string unknown = "Warning, unknown keyword in control file: ";
    // Each "./" names the same folder again, so the name grows without leading elsewhere. The line
    // starts at 11 characters, reaches 151 after 70 rounds and ends at 162, far past the 78 that
    // other lines are cut to.
    std::string long_source = "SOURCELIST ";
    while (long_source.size() < 150) long_source += "./";
    long_source += "nl/NODELIST";
    std::string longer_source = "./";
    while (longer_source.size() < 300) longer_source += "./";
    longer_source += "nl/NODELIST";
    // Two characters and 76 dashes make 78, so INCLUDE_NET 240 starts right behind the limit. A
    // reader that took the rest for a new line would add net 240 to the list.
    const std::string long_comment = "; " + std::string(76, '-') + "INCLUDE_NET 240";
    // The same trap behind an unknown keyword: 13 characters and 65 dashes make 78. The warning
    // shows those 78, and the rest of the line counts for nothing.
    const std::string long_unknown = "INCLUDE_NETS " + std::string(65, '-') + "INCLUDE_NET 240";
    struct Case {
        const char* what;
        std::string control;
        std::vector<int> taken;  // lines of two_zones in the short list
        std::string err;
    } cases[] = {
        {"an entry without zone matches in every zone", names + "INCLUDE_NET 203\n", {2, 3, 5, 6, 9, 13, 14}, ""},
        {"zone-qualified entries", names + "INCLUDE_NET 2:203\nINCLUDE_NET 1:240\n", {2, 3, 7, 8, 9, 13, 14}, ""},
        {"entries that name nothing, in the file's order",
         names + "INCLUDE_NET 2:240\nINCLUDE_NET 240/0\nINCLUDE_REGION 2:10\nINCLUDE_NET 0240\nINCLUDE_NET 240 \n"
                 "INCL_REGN_INDP 3:24\nINCLUDE_NET 999\nINCLUDE_NET 240\n",
         {2, 3, 7, 8},
         not_found + "INCLUDE_NET 2:240\n" + not_found + "INCLUDE_NET 240/0 (a net is written Z:N or N)\n" + not_found +
             "INCLUDE_REGION 2:10\n" + not_found + "INCLUDE_NET 0240\n" + not_found + "INCLUDE_NET \"240 \"\n" + not_found +
             "INCL_REGN_INDP 3:24\n" + not_found + "INCLUDE_NET 999\n"},
        {"a net taken with a whole region counts as found; so do both listings of a region",
         names + "INCLUDE_REGION 2:24\nINCL_REGN_INDP 24\nINCLUDE_NET 2410\nINCLUDE_NET 2410\n",
         {2, 3, 9, 11, 12, 13, 14, 15, 16}, ""},
        {"misspelt keywords, a tab, and lines that say nothing",
         names + "INCLUDE_NETS 203\nSORCELIST nl/OTHER\nINCLUDE_NET\t240\n\n\t\n; a comment\n  indented\nINCLUDE_NET 240\n",
         {2, 3, 7, 8},
         unknown + "INCLUDE_NETS 203\n" + unknown + "SORCELIST nl/OTHER\n" + unknown + "INCLUDE_NET\t240\n"},
        {"a byte order mark before the first keyword", "\xEF\xBB\xBF" + names + "INCLUDE_NET 240\n", {2, 3, 7, 8}, ""},
        {"long lines: no phantom entries, a long name taken whole",
         long_source + "\nTARGETLIST SHORT\n" + long_comment + "\n" + long_unknown + "\nINCLUDE_NET 203\n",
         {2, 3, 5, 6, 9, 13, 14}, unknown + long_unknown.substr(0, 78) + "\n"},
        {"unfound entries under a long source name, each warning whole",
         "SOURCELIST " + longer_source + "\nTARGETLIST SHORT\nINCLUDE_NET 240\nINCLUDE_NET 9\nINCLUDE_REGION 2:10\n",
         {2, 3, 7, 8},
         "Warning, not found in " + longer_source + ".115: INCLUDE_NET 9\nWarning, not found in " + longer_source +
             ".115: INCLUDE_REGION 2:10\n"},
    };
    for (const Case& c : cases) {
        control(c.control);
        // Without this the list of the former case could satisfy the comparison when a run writes
        // nothing.
        fs::remove(dir / "SHORT.115");
        const RunResult r = run({"my.ctl"});
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(read_bytes(dir / "SHORT.115"), stamped(crlf(two_zones_lines(c.taken)))) << c.what;
    }
}

// NOT_FOUND REQUIRE: an entry that matches nothing ends the run before any
// list is replaced, and every such entry is told; where all are found the
// run goes as it would without it.
TEST_F(Run, AStrictRunWithAnEntryNotFoundLeavesTheOldListStanding) {
    list("NODELIST.115", crlf(two_zones));
    // Net 240 is in the list, so each case has something to extract, and a refusal comes from the
    // setting or from the added entries.
    const std::string names = "SOURCELIST nl/NODELIST\nTARGETLIST SHORT\nINCLUDE_NET 240\n";
    const std::string refused = "Error, not found in nl/NODELIST.115: ";
    const std::string old_list = "the list of last week\r\n";
    // NOT_FOUND holds for the whole file wherever it stands, also for entries above it, and the
    // last setting wins. A value other than WARN or REQUIRE is an error of its own, told before
    // any entry is looked up.
    struct Case {
        const char* what;
        std::string control;
        int status;
        std::string err;
    } cases[] = {
        {"an address where a net belongs", names + "NOT_FOUND REQUIRE\nINCLUDE_NET 1337:2/0\n", 1,
         refused + "INCLUDE_NET 1337:2/0 (a net is written Z:N or N)\n"},
        {"every entry not found is told, the keyword in any case, set after the entries",
         names + "INCLUDE_NET 2 \nINCLUDE_REGION 77\nINCL_REGN_INDP 2:10\nnot_found require\n", 1,
         refused + "INCLUDE_NET \"2 \"\n" + refused + "INCLUDE_REGION 77\n" + refused + "INCL_REGN_INDP 2:10\n"},
        {"the last setting holds", names + "NOT_FOUND REQUIRE\nNOT_FOUND WARN\nINCLUDE_NET 999\n", 0,
         "Warning, not found in nl/NODELIST.115: INCLUDE_NET 999\n"},
        {"every entry found", names + "NOT_FOUND REQUIRE\nINCLUDE_NET 2:203\n", 0, ""},
        {"a setting that is neither", names + "NOT_FOUND STRICT\n", 1, "Error, NOT_FOUND must be WARN or REQUIRE: STRICT\n"},
    };
    for (const Case& c : cases) {
        control(c.control);
        write_bytes(dir / "SHORT.115", old_list);
        const RunResult r = run({"my.ctl"});
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        // Only a run that goes through replaces the list.
        EXPECT_EQ(read_bytes(dir / "SHORT.115") == old_list, c.status != 0) << c.what;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"SHORT.115", "my.ctl", "nl"})) << c.what;
    }
}

// Whether an entry matches is known once the scan is over, so its warning belongs between the
// "Creating" and "Calculating" lines. One shared stream makes that order visible.
TEST(RunOrder, NotFoundWarningsComeBeforeTheCrcPhase) {
    TempDir dir;
    write_bytes(dir / "NODELIST.115", crlf(two_zones));
    write_bytes(dir / "my.ctl", "SOURCELIST NODELIST\nTARGETLIST SHORT\nINCLUDE_NET 7\n");
    const RunResult r = run_in(dir.path(), "/bin/sh", {"-c", "\"$0\" my.ctl 2>&1", pelvan_program()}, {"LC_ALL=C"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "* Running in Linux " + std::to_string(sizeof(void*) * 8) +
                         " bit Mode\n* Creating Short List SHORT.115\n"
                         "Warning, not found in NODELIST.115: INCLUDE_NET 7\n* Calculating CRC\n* Finished\n");
}

// A hundred thousand entries that the list lacks, in the three lists in
// turns, some with a byte that is not printable ASCII: every warning whole
// and in the control file's order, into a file and into a pipe that both
// streams share (between the status lines before and after them), and into
// the log, one line each.
TEST(RunOrder, AHundredThousandUnfoundEntriesArriveWholeAndInOrder) {
    TempDir dir;
    write_bytes(dir / "NODELIST.115", crlf(two_zones));
    const std::string names = "SOURCELIST NODELIST\nTARGETLIST SHORT\nINCLUDE_NET 203\n";
    std::string entries, warnings;
    std::vector<std::string> warning_lines;
    // The loop changes keyword every seven entries: 0 to 6 are nets, 7 to 13 regions, 14 to 20
    // regions with independents, and 21 starts again with nets. Warnings grouped by kind would
    // therefore not match the file's order.
    static const char* const keywords[] = {"INCLUDE_NET", "INCLUDE_REGION", "INCL_REGN_INDP"};
    for (int i = 0; i < 100000; ++i) {
        // Nine digits keep each entry within the accepted length, and none of these numbers occurs
        // in two_zones.
        std::string entry = std::to_string(900000000 + i);
        // Every 997th entry, 101 in all, swaps its first digit for a last byte outside ASCII. For
        // i = 0 that gives eight zeros and the byte 0xE9, still nine bytes long.
        if (i % 997 == 0) entry = entry.substr(1) + "\xE9";
        const std::string line = std::string(keywords[i / 7 % 3]) + " " + entry;
        entries += line + "\n";
        warnings += "Warning, not found in NODELIST.115: " + line + "\n";
        warning_lines.push_back("Warning, not found in NODELIST.115: " + line);
    }
    write_bytes(dir / "my.ctl", names + entries);

    RunResult r = run_in(dir.path(), pelvan_program(), {"my.ctl"}, {"LC_ALL=C"});
    EXPECT_EQ(r.status, 0);
    // A plain truth check with the two sizes keeps a failure readable; EXPECT_EQ would print
    // megabytes of text.
    EXPECT_TRUE(r.err == warnings) << r.err.size() << " bytes, " << warnings.size() << " expected";

    // The pipe is set up before 2>&1 is applied, so both streams enter it. The status is that of
    // cat, the last command of the pipeline; how the program fared shows in the text.
    r = run_in(dir.path(), "/bin/sh", {"-c", "\"$0\" my.ctl 2>&1 | cat", pelvan_program()}, {"LC_ALL=C"});
    EXPECT_EQ(r.status, 0);
    const std::string expected = "* Running in Linux " + std::to_string(sizeof(void*) * 8) +
                                 " bit Mode\n* Creating Short List SHORT.115\n" + warnings +
                                 "* Calculating CRC\n* Finished\n";
    EXPECT_TRUE(r.out == expected) << r.out.size() << " bytes, " << expected.size() << " expected";

    write_bytes(dir / "my.ctl", names + "LOGFILE run.log\n" + entries);
    r = run_in(dir.path(), pelvan_program(), {"my.ctl"}, {"LC_ALL=C"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> logged;
    const std::string log = read_bytes(dir / "run.log");
    // Splits the log into lines, taking a last line without a newline too.
    for (size_t at = 0; at < log.size();) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(at, end - at);
        const size_t text = line.find(" PELV ");
        // Warnings are the lines that begin with "? ". What follows the six characters of " PELV "
        // is the message itself, so time stamps and other kinds of line stay out of the
        // comparison.
        if (line.rfind("? ", 0) == 0 && text != std::string::npos) logged.push_back(line.substr(text + 6));
        at = end + 1;
    }
    EXPECT_TRUE(logged == warning_lines) << logged.size() << " lines, " << warning_lines.size() << " expected";
}

// Messages well past one stream buffer, both streams into one file, and a
// run that ends on an error at the end of its scan: every line is there, in
// the order the run wrote it.
TEST(RunOrder, AFatalEndLosesAndReordersNothing) {
    TempDir dir;
    std::vector<std::string> lines = two_zones;
    // The CRC of a list is known only when all of it has been read, so with SOURCE_CRC REQUIRE
    // this wrong header makes the run fail at the end of its scan.
    lines[0] = ";A list of day 115 : 00001";  // not the CRC of its lines
    write_bytes(dir / "NODELIST.115", crlf(lines));
    std::string ctl = "SOURCELIST NODELIST\nTARGETLIST SHORT\nINCLUDE_NET 203\nSOURCE_CRC REQUIRE\n";
    std::string warnings;
    // The 300 warnings come to 18,490 bytes. They arise while the control file is read, so all of
    // them must stand before the "Creating" line.
    for (int i = 0; i < 300; ++i) {
        ctl += "NO_SUCH_KEYWORD " + std::to_string(i) + "\n";
        warnings += "Warning, unknown keyword in control file: NO_SUCH_KEYWORD " + std::to_string(i) + "\n";
    }
    write_bytes(dir / "my.ctl", ctl);
    write_bytes(dir / "SHORT.115", "old\r\n");
    const RunResult r = run_in(dir.path(), "/bin/sh", {"-c", "\"$0\" my.ctl 2>&1", pelvan_program()}, {"LC_ALL=C"});
    EXPECT_EQ(r.status, 1);
    std::string body;
    // Starts at 1 because the header line is not part of its own CRC.
    for (size_t i = 1; i < lines.size(); ++i) body += lines[i] + "\r\n";
    char crc[8];
    // The message shows five digits with leading zeros, unlike the number in stamped(). The
    // largest value, 65535, and the closing null need six of the eight bytes.
    std::snprintf(crc, sizeof crc, "%05u", static_cast<unsigned>(platform::hosted::crc16_block(0, body.data(), body.size())));
    EXPECT_EQ(r.out, "* Running in Linux " + std::to_string(sizeof(void*) * 8) + " bit Mode\n" + warnings +
                         "* Creating Short List SHORT.115\nError, CRC of NODELIST.115 is " + crc +
                         ", its header says 00001\n");
    EXPECT_EQ(read_bytes(dir / "SHORT.115"), "old\r\n");
}

// The weekly list as it is shipped: NODELIST.Z22 holding NODELIST.122,
// newer than last week's list, is read as the list inside.
// In a spool all may write, another user links a family member to a
// root-only list newer than the real one: a root run passes over the link,
// saying so, and cuts its list from the real one.
TEST_F(Run, ALinkAnotherUserPlantedInTheSpoolIsPassedOver) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a link to another user";
    list("NODELIST.115", crlf(example_list));
    // The hidden list also has a net 102, so a run that followed the link would succeed and copy
    // its lines. The later date and the extension 999 would make it the chosen member.
    write_bytes(dir / "secret", crlf({";A secret", "Zone,1,Secret", "Host,102,Secret_net", ",1,Secret_node"}));
    ::chmod((dir / "secret").c_str(), 0600);
    set_date(dir / "secret", 2026, 5, 2);
    fs::create_symlink(dir / "secret", dir / "nl" / "NODELIST.999");
    // lchown changes the owner of the link itself; chown would follow it and change the secret
    // file. The folder then gets mode 1777, open to all with the sticky bit, like a shared spool.
    ASSERT_EQ(::lchown((dir / "nl" / "NODELIST.999").c_str(), 65534, 65534), 0);
    ::chmod((dir / "nl").c_str(), 01777);
    control("SOURCELIST nl/NODELIST\nTARGETLIST nl/SHORT\nINCLUDE_NET 102\n");
    const RunResult r = run({"my.ctl"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Warning, passed over nl/NODELIST.999: a link owned by another user\n");
    EXPECT_TRUE(fs::exists(dir / "nl" / "SHORT.115"));
    // A list cut from the link would bear the link's extension, so this name must not appear.
    EXPECT_FALSE(fs::exists(dir / "nl" / "SHORT.999"));
    EXPECT_EQ(read_bytes(dir / "nl" / "SHORT.115").find("Secret"), std::string::npos);
}

// With no old list in its place, a new list is no more readable than the
// file it was cut from (here one reached through the folder owner's link);
// one that replaces a list keeps that list's mode.
TEST_F(Run, ANewListIsNoMoreReadableThanItsSource) {
    // With mask 022 a file created in the usual way would get 0644, so the results 0600 and 0640
    // can come only from the source's mode. The program inherits the mask, and the former one is
    // put back at the end.
    const mode_t mask = ::umask(022);
    struct Case {
        mode_t source, old_target, expected;  // old_target 0: none
    } cases[] = {
        {0600, 0, 0600},
        {0640, 0, 0640},
        {0644, 0, 0644},
        {0600, 0644, 0644},
    };
    for (const Case& c : cases) {
        // The target of the former case has to go first, because a list that is already there
        // passes its own mode on.
        fs::remove(dir / "nl" / "SHORT.115");
        list("NODELIST.115", crlf(example_list));
        ::chmod((dir / "nl" / "NODELIST.115").c_str(), c.source);
        if (c.old_target != 0) {
            write_bytes(dir / "nl" / "SHORT.115", "old\r\n");
            ::chmod((dir / "nl" / "SHORT.115").c_str(), c.old_target);
        }
        control("SOURCELIST nl/NODELIST\nTARGETLIST nl/SHORT\nINCLUDE_NET 102\n");
        const RunResult r = run({"my.ctl"});
        EXPECT_EQ(r.status, 0) << r.err;
        struct stat info {};
        ASSERT_EQ(::stat((dir / "nl" / "SHORT.115").c_str(), &info), 0);
        // The mask 0777 strips the file type from st_mode. In the last case a source of 0600 still
        // gives 0644, the mode of the list being replaced.
        EXPECT_EQ(info.st_mode & 0777, c.expected) << std::oct << c.source << " " << c.old_target;
    }
    ::umask(mask);
}

// The archive is newer than last week's plain list and must be chosen. The target takes the
// extension of the list inside, .122, and not the archive's .Z22.
TEST_F(Run, AZippedListIsReadAsTheListInside) {
    list("NODELIST.115", crlf({"Zone,1,last_week"}), 4, 25);
    std::vector<std::string> week = example_list;
    week[0] = ";A list of day 122";
    // All kinds go under the same file name, zip and gzip alike, so the name cannot tell the run
    // how to unpack them.
    for (const char* kind : {"deflated", "stored", "zip", "descriptor", "folder", "two", "gzip"}) {
        make_archive(kind, dir / "nl" / "NODELIST.Z22", crlf(week), "NODELIST.122");
        set_date(dir / "nl" / "NODELIST.Z22", 2026, 5, 22);
        control("SOURCELIST nl/NODELIST\nTARGETLIST SHORT\nINCLUDE_NET 203\nLOGFILE run.log\n");
        fs::remove(dir / "run.log");
        // This environment replaces the default one, so the UTF-8 locale is named again.
        const RunResult r = run({"my.ctl"}, {"LC_ALL=C.UTF-8", "TZ=UTC"});
        EXPECT_EQ(r.status, 0) << kind;
        EXPECT_EQ(r.err, "") << kind;
        EXPECT_EQ(r.out, mode_line() + square + " Creating Short List SHORT.122 from NODELIST.122 in nl/NODELIST.Z22\n" + square + " Calculating CRC\n" + square + " Finished\n")
            << kind;
        EXPECT_EQ(read_bytes(dir / "SHORT.122"),
                  stamped(crlf({"Zone,1,Zone_1", ",2,Gate", "Host,203,Net_203", ",1,Node"})))
            << kind;
        EXPECT_NE(read_bytes(dir / "run.log").find("Source list NODELIST.122 in nl/NODELIST.Z22"), std::string::npos)
            << kind;
        // The list of names also shows that no unpacked copy is left in the folder.
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"SHORT.122", "my.ctl", "nl", "run.log"})) << kind;
    }
}

// An archive that cannot be used as a list is treated as if it were no member: the run warns and
// falls back to the older plain list. A damaged one ends the run instead, as
// ADamagedArchiveEndsTheRunAndKeepsTheOldList shows.
TEST_F(Run, PackedMembersThatCannotBeReadAreToldAndPassedOver) {
    const std::string warning = "Warning, passed over nl/NODELIST.Z22: unpack it first\n";
    for (const char* kind : {"no-fit", "bzip2", "ARJ"}) {
        fs::remove_all(dir / "nl");
        fs::create_directory(dir / "nl");
        list("NODELIST.115", crlf(example_list), 4, 25);
        // The std::string makes this a comparison of text; two plain char pointers would be
        // compared by address.
        if (kind == std::string("ARJ")) {
            write_bytes(dir / "nl" / "NODELIST.Z22", "\x60\xEA\x26\x00 NODELIST.122");
        } else {
            make_archive(kind, dir / "nl" / "NODELIST.Z22", crlf(example_list), "NODELIST.122");
        }
        set_date(dir / "nl" / "NODELIST.Z22", 2026, 5, 22);
        control("SOURCELIST nl/NODELIST\nTARGETLIST SHORT\nINCLUDE_NET 203\n");
        RunResult r = run({"my.ctl"});
        EXPECT_EQ(r.status, 0) << kind;
        EXPECT_EQ(r.err, warning) << kind;
        EXPECT_EQ(read_bytes(dir / "SHORT.115"),
                  stamped(crlf({"Zone,1,Zone_1", ",2,Gate", "Host,203,Net_203", ",1,Node"})))
            << kind;

        // Only the archive left: the family has no list, and says so.
        fs::remove(dir / "nl" / "NODELIST.115");
        r = run({"my.ctl"});
        EXPECT_EQ(r.status, 1) << kind;
        EXPECT_EQ(r.out, mode_line() + square + " Creating Short List SHORT\n") << kind;
        EXPECT_EQ(r.err, warning + "Error, unable to open source list nl/NODELIST\n") << kind;
    }
}

// The warnings stand on the rows below the status line; the progress
// display begins below them and leaves them be.
TEST_F(Run, PassedOverArchivesStayOnTheScreen) {
    list("NODELIST.115", crlf(example_list), 4, 25);
    list("NODELIST.A22", "\x60\xEA\x26\x00", 5, 22);
    control("SOURCELIST nl/NODELIST\nTARGETLIST SHORT\nINCLUDE_REGION 10\nINCLUDE_NET 203\n");
    const RunResult r = run_in(dir.path(), screen_program(), {"80", "25", "screen.txt", "--", "my.ctl"}, utf8);
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> rows = screen_rows(dir / "screen.txt");
    // The slice below reaches up to row index 10, so fewer than 11 rows must end the test here.
    ASSERT_GE(rows.size(), 11u);
    // Five banner rows and the mode line come first, so the "Creating" line has index 6 and the
    // warning stands right under it.
    EXPECT_EQ(std::vector<std::string>(rows.begin() + 6, rows.begin() + 11),
              (std::vector<std::string>{square + " Creating Short List SHORT.115",
                                        "Warning, passed over nl/NODELIST.A22: unpack it first",
                                        "  Region   10           - Added", "  Region   11 Net  203  - Added",
                                        square + " Calculating CRC"}));
}

// Damage found in the newest member ends the run before anything changes.
TEST_F(Run, ADamagedArchiveEndsTheRunAndKeepsTheOldList) {
    std::string big = ";A list\r\nZone,1,Z\r\nHost,203,N\r\n";
    // The node numbers and names vary from line to line, so the list is long without being one
    // repeated text.
    for (int n = 1; n <= 20000; ++n) big += "," + std::to_string(n) + ",Node_" + std::to_string(n * 31 % 977) + ",Town\r\n";
    // The reason is the beginning of the message, since the tail may differ. The two bombs carry
    // 64 MiB of zeros, which is below the limit of 256 MiB, so the ratio of 200 to 1 is what stops
    // them.
    struct Case {
        const char* kind;
        std::string content;
        std::string reason;
    } cases[] = {
        {"flipped", big, "the unpacked list"},
        {"flipped", "Zone,1,Z\r\nHost,203,N\r\n\x1A" + big, "the unpacked list"},  // damage past a Ctrl-Z
        {"truncated", big, "the archive is cut short or damaged: it has no central directory"},
        {"gzip-truncated", big, "the packed data ends early"},
        {"stored-flipped", big, "the unpacked list fails its CRC-32 check"},
        // Bombs: a list and then a sea of zeros, refused before they cost
        // the run its time.
        {"deflated", "Zone,1,Z\r\nHost,203,N\r\n" + std::string(64 << 20, '\0'),
         "unpacks to more than 200 times its packed size"},
        {"gzip", "Zone,1,Z\r\nHost,203,N\r\n" + std::string(64 << 20, '\0'),
         "unpacks to more than 200 times its packed size"},
        {"huge-size", big, "unpacks to more than 256 MiB"},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir / "nl");
        fs::create_directory(dir / "nl");
        list("NODELIST.115", crlf(example_list), 4, 25);
        make_archive(c.kind, dir / "nl" / "NODELIST.Z22", c.content, "NODELIST.122");
        set_date(dir / "nl" / "NODELIST.Z22", 2026, 5, 22);
        // The old list stands under the very name the archive's list would get, so a run that
        // replaced it too early would be noticed.
        write_bytes(dir / "SHORT.122", "the old list\r\n");
        control("SOURCELIST nl/NODELIST\nTARGETLIST SHORT\nINCLUDE_NET 203\n");
        const RunResult r = run({"my.ctl"});
        EXPECT_EQ(r.status, 1) << c.kind;
        // rfind with position 0 asks whether the text begins with the prefix.
        EXPECT_EQ(r.err.rfind("Error reading nl/NODELIST.Z22: " + c.reason, 0), 0u) << c.kind << ": " << r.err;
        // One newline means one message: no warning and no second error come with it. The good
        // list of day 115 is not used in the archive's place.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.kind << ": " << r.err;
        EXPECT_EQ(read_bytes(dir / "SHORT.122"), "the old list\r\n") << c.kind;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"SHORT.122", "my.ctl", "nl"})) << c.kind;
    }
}

// 40 marks on 25 rows: the display scrolls, and the last marks stay in order.
TEST_F(Run, ProgressDisplayScrollsPastTheLastRow) {
    std::string source = "Zone,1,Zone_1\r\n,2,Gate\r\nRegion,10,Region_10\r\n";
    std::string ctl = "SOURCELIST nl/NODELIST\nTARGETLIST SHORT\n";
    // Forty nets, 101 to 140, each with one node and each asked for by its own entry.
    for (int n = 101; n <= 140; ++n) {
        source += "Host," + std::to_string(n) + ",Net\r\n,1,Node\r\n";
        ctl += "INCLUDE_NET " + std::to_string(n) + "\n";
    }
    list("NODELIST.115", source);
    control(ctl);
    const RunResult r = run_in(dir.path(), screen_program(), {"80", "25", "screen.txt", "--", "my.ctl"}, utf8);
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> expected;
    // The screen keeps 22 marks, two status lines and the empty row with the cursor, 25 in all.
    // The banner, the first two status lines and the marks of nets 101 to 118, also 25 rows, have
    // scrolled away, so the first one left is 119.
    for (int n = 119; n <= 140; ++n) expected.push_back("              Net  " + std::to_string(n) + "  - Added");
    expected.insert(expected.end(), {square + " Calculating CRC", square + " Finished", "", "cursor 1 25"});
    EXPECT_EQ(screen_rows(dir / "screen.txt"), expected);
}

}  // namespace
