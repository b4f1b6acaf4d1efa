// -h, -?, --help and --version: answered without reading or writing a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support.h"

namespace {

using namespace testing_support;

TEST(InfoOptions, AnswerOnStandardOutputAndTouchNoFile) {
    TempDir dir;
    // A usable job stands ready: the options must not run it.
    write_bytes(dir / "nodelist.115", crlf({"Zone,1,Z", "Host,203,N", ",1,Node"}));
    write_bytes(dir / "pelvan.ctl", "SOURCELIST nodelist\nTARGETLIST short\nINCLUDE_NET 203\n");
    // Names only: this catches a file made or removed, not one whose contents changed.
    const std::vector<std::string> before = dir.names();
    // An option counts wherever it stands, even after a control file's name. With --help and
    // --version together the usage is printed, and the unknown -x before them does no harm.
    struct Case {
        std::vector<std::string> args;
        std::string out_begins;
    } cases[] = {
        {{"--version"}, "pelvan " PELVAN_VERSION "\n"},
        {{"pelvan.ctl", "--version"}, "pelvan " PELVAN_VERSION "\n"},
        {{"--help"}, "Usage: pelvan [CONTROLFILE]\n"},
        {{"-h"}, "Usage: pelvan [CONTROLFILE]\n"},
        {{"-?"}, "Usage: pelvan [CONTROLFILE]\n"},
        {{"-x", "--help", "--version"}, "Usage: pelvan [CONTROLFILE]\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = run_in(dir.path(), pelvan_program(), c.args, {"LC_ALL=C"});
        EXPECT_EQ(r.status, 0) << c.args.back();
        // Only the beginning is compared, so the usage text may change after its first line.
        EXPECT_EQ(r.out.substr(0, c.out_begins.size()), c.out_begins) << c.args.back();
        EXPECT_EQ(r.err, "") << c.args.back();
        EXPECT_EQ(dir.names(), before) << c.args.back();
    }
    // The usage is short, and names the options it answers.
    const std::string usage = run_in(dir.path(), pelvan_program(), {"--help"}).out;
    EXPECT_LE(std::count(usage.begin(), usage.end(), '\n'), 15);
    EXPECT_NE(usage.find("--version"), std::string::npos);
    // Every exit status, which a cron line's case on $? needs.
    for (const char* status : {"\n  0  ", "\n  1  ", "\n  2  "}) EXPECT_NE(usage.find(status), std::string::npos) << status;
}

// Near misses of the real options: a longer word, a single dash, another case. Each must lead to
// an ordinary run, which finds pelvan.ctl without being given its name. The directory is not
// emptied between options, so later runs meet the files of earlier ones and must still end with
// status 0.
TEST(InfoOptions, OtherOptionsAreStillIgnored) {
    TempDir dir;
    write_bytes(dir / "nodelist.115", crlf({"Zone,1,Z", "Host,203,N", ",1,Node"}));
    write_bytes(dir / "pelvan.ctl", "SOURCELIST nodelist\nTARGETLIST short\nINCLUDE_NET 203\n");
    for (const char* option : {"-v", "--helpme", "-help", "--Version", "-"}) {
        const RunResult r = run_in(dir.path(), pelvan_program(), {option}, {"LC_ALL=C"});
        EXPECT_EQ(r.status, 0) << option;
        // The 13 characters are the length of "* Running in " with its final blank; the two must
        // change together.
        EXPECT_EQ(r.out.substr(0, 13), "* Running in ") << option;
    }
}

}  // namespace
