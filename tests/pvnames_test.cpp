// The names a run writes held against those it reads and against each
// other: a collision is a mistake in the control file, found before any
// file is written.
#include "pvnames.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "support.h"

namespace {

using namespace testing_support;

const std::vector<std::string> a_list = {";A list", "Zone,1,Z1", "Region,10,R10", ",1,Indep", "Host,102,N102", ",1,Node"};

class Names : public ::testing::Test {
protected:
    TempDir dir;

    RunResult run(const std::string& control, const std::string& control_name = "my.ctl") {
        write_bytes(dir / control_name, control);
        return run_in(dir.path(), pelvan_program(), {control_name}, {"LC_ALL=C", "TZ=UTC"});
    }

    // Every file in the folder with its bytes.
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> all;
        for (const std::string& name : dir.names()) all[name] = read_bytes(dir / name);
        return all;
    }
};

// Each output family against the families the run reads and against the
// one written before it, whichever of the two holds the other.
TEST_F(Names, AnOutputFamilyThatMeetsAnotherIsAMistakeInTheControlFile) {
    write_bytes(dir / "NODELIST.115", crlf(a_list));
    write_bytes(dir / "NODEDIFF.122", crlf({";A list for day 122", "A1", "x"}));
    const std::string diffs = "HEADER STANDARD\nNODEDIFF NODEDIFF\n";
    struct Case {
        std::string control, error;
    } cases[] = {
        {"SOURCELIST NODELIST\nTARGETLIST SHORT\n" + diffs + "TARGETDIFF NODEDIFF\n",
         "Error, TARGETDIFF names the NODEDIFF family: NODEDIFF\n"},
        {"SOURCELIST NODELIST\nTARGETLIST SHORT\n" + diffs + "TARGETDIFF NODELIST\n",
         "Error, TARGETDIFF names the SOURCELIST family: NODELIST\n"},
        {"SOURCELIST NODELIST\nTARGETLIST SHORT\n" + diffs + "TARGETDIFF ./short\n",
         "Error, TARGETDIFF names a short list: ./short\n"},
        {"SOURCELIST NODELIST\nTARGETLIST SHORT\n" + diffs + "TARGETDIFF SHORT.DIF\n",
         "Error, TARGETDIFF names a short list: SHORT.DIF\n"},
        {"SOURCELIST NODELIST\nTARGETLIST NODELIST.OUT\n", "Error, TARGETLIST names the SOURCELIST family: NODELIST.OUT\n"},
        {"SOURCELIST NODELIST\nTARGETLIST ./nodelist\n", "Error, TARGETLIST names the SOURCELIST family: ./nodelist\n"},
        // The short lists' family holds the source's.
        {"SOURCELIST NODELIST.115\nTARGETLIST NODELIST\n", "Error, TARGETLIST names the SOURCELIST family: NODELIST\n"},
        {"SOURCELIST NODELIST\nTARGETLIST NODEDIFF\n" + diffs,
         "Error, TARGETLIST names the NODEDIFF family: NODEDIFF\n"},
    };
    for (const Case& c : cases) {
        write_bytes(dir / "my.ctl", c.control + "INCLUDE_NET 102\n");
        const std::map<std::string, std::string> before = files();
        const RunResult r = run(c.control + "INCLUDE_NET 102\n");
        EXPECT_EQ(r.status, 1) << c.control;
        EXPECT_EQ(r.err, c.error) << c.control;
        EXPECT_EQ(files(), before) << c.control;  // no check file, no list, no diff
    }
}

// An extension from the source (a member's, or a list's inside an
// archive) that makes the short list or the diff for downlinks the control
// file is found after the search, before anything is written.
TEST_F(Names, ANewFileThatWouldBeTheControlFileEndsTheRun) {
    const std::string list = crlf(a_list);
    struct Case {
        const char* what;
        std::string control_name, control, error;
        std::function<void()> source;
    } cases[] = {
        {"a list's extension", "pelvan.ctl", "SOURCELIST NODELIST\nTARGETLIST pelvan\n",
         "Error, TARGETLIST names the control file: pelvan.ctl\n", [&] { write_bytes(dir / "NODELIST.ctl", list); }},
        {"the extension of a list in a ZIP", "pelvan.ctl", "SOURCELIST NODELIST\nTARGETLIST pelvan\n",
         "Error, TARGETLIST names the control file: pelvan.ctl\n",
         [&] { make_archive("deflated", dir / "NODELIST.Z01", list, "NODELIST.ctl"); }},
        {"the diff for downlinks", "sdif.115", "SOURCELIST NODELIST\nTARGETLIST SHORT\nHEADER STANDARD\nTARGETDIFF sdif\n",
         "Error, TARGETDIFF names the control file: sdif.115\n", [&] { write_bytes(dir / "NODELIST.115", list); }},
    };
    for (const Case& c : cases) {
        for (const std::string& name : dir.names()) fs::remove(dir / name);
        c.source();
        write_bytes(dir / c.control_name, c.control + "INCLUDE_NET 102\n");
        const std::map<std::string, std::string> before = files();
        const RunResult r = run(c.control + "INCLUDE_NET 102\n", c.control_name);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(files(), before) << c.what;
    }
}

}  // namespace
