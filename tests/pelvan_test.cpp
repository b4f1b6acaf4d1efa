/*
 * Runs create_file() on small made-up lists in a temporary directory and checks the short list it
 * leaves, the progress rows on a model screen and how a failed run ends. A test first writes its
 * source with use_lists(), then fills the shared selection with add_region(), add_regioni() and
 * add_net(), and sets y to the row where the progress display starts. Only after create_file() can
 * target() stamp the result and read it back.
 */
#include "pelvan.h"

#include <gtest/gtest.h>

#include <string>

#include "CALC_CRC.h"
#include "pvconfig.h"
#include "pventries.h"
#include "support.h"

namespace {

using namespace testing_support;

std::string str(TextView v) { return std::string(v.data, v.size); }
// The view borrows the string's bytes, so the string must outlive each use of it.
TextView view(const std::string& s) { return TextView(s.data(), s.size()); }

class Extraction : public ::testing::Test {
protected:
    InProcess run{80, 25};
    TempDir dir;

    // Both list names are set without an extension, while the source on disk has one. The run has
    // to find the source by its family and give the short list the same extension, which is why
    // target() reads SHORT.115.
    void use_lists(const std::string& source_content, const std::string& source_name = "NODELIST.115") {
        write_bytes(dir / source_name, source_content);
        const std::string source = (dir / "NODELIST").string(), target = (dir / "SHORT").string();
        sourcelist.assign(view(source));
        targetlist.assign(view(target));
    }
    // The short list the scan wrote: stamped and put in place, without its
    // header line.
    std::string target() {
        EXPECT_EQ(add_crc(targetlist), 1);
        const std::string stamped = read_bytes(dir / "SHORT.115");
        return stamped.substr(stamped.find('\n') + 1);
    }
};

const std::vector<std::string> worked_example = {
    ";A list of day 115",  ";",                  "Zone,1,Zone_1",       ",2,Gate",
    "Region,10,Region_10", ",1,Indep",           "Host,102,Net_102",    ",1,Node",
    "Hub,100,Hub",         "Host,103,Net_103",   ",1,Node",             "Region,11,Region_11",
    ",5,Indep",            "Host,203,Net_203",   ",1,Node",             "Zone,2,Zone_2",
    ",2,Gate",             "Region,20,Region_20", ",7,Indep",           "Host,2401,Net_2401",
    ",1,Node",
};

// Numbers count from 1, as one would count the lines of the list: 3 gives "Zone,1,Zone_1".
std::vector<std::string> lines_at(const std::vector<int>& numbers) {
    std::vector<std::string> out;
    for (int n : numbers) out.push_back(worked_example[static_cast<size_t>(n - 1)]);
    return out;
}

TEST_F(Extraction, WorkedExampleScreenAndTarget) {
    use_lists(crlf(worked_example));
    add_region("10");
    add_regioni("20");
    add_net("203");
    y = 8;
    create_file();
    // The later zone's line goes in front of its first wanted segment.
    EXPECT_EQ(target(), crlf(lines_at({3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15, 16, 18, 19})));
    // Nets 102 and 103 come with their region and get no mark of their own. Region 11 still shows
    // beside net 203 because its label is drawn before the lists decide. Three marks move y from 8
    // to 11.
    EXPECT_EQ(run.trimmed_row(8), "  Region   10           - Added");
    EXPECT_EQ(run.trimmed_row(9), "  Region   11 Net  203  - Added");
    EXPECT_EQ(run.trimmed_row(10), "  Region   20           - Added");
    EXPECT_EQ(run.trimmed_row(11), "");
    EXPECT_EQ(y, 11);
    EXPECT_EQ(run.screen.model().cursor_column(), 1);
    EXPECT_EQ(run.screen.wherey(), 11);
    EXPECT_EQ(fullregion, 0);
    EXPECT_EQ(run.out(), str(targetlist) + "\n");
}

TEST_F(Extraction, ListsAndRegions) {
    const std::vector<std::string> source = {
        "Zone,1,Z1",      ",1,Z1node",      "Region,10,R10", ",1,R10node",  "Host,102,N102",  ",1,N102node",
        "Host,103,N103",  ",1,N103node",    "Region,ab,Rab", "Host,104,N104", ",1,N104node",  "Region,11,R11",
        ",1,R11node",     "Host,102,N102b", ",1,N102bnode",  "Zone,2,Z2",   ",1,Z2node",      "Host,105,N105",
        ",1,N105node",    "Region,10,R10z2", "Host,106,N106",
    };
    // In the fourth case "AB" matches "ab" without regard to case, but its number is 0, the value
    // of fullregion that means no whole region, so net 104 stays out. In the last case net 105
    // stands directly under Zone 2 and would be taken if fullregion still held 11.
    struct Case {
        const char* name;
        std::vector<std::string> regions, regnis, nets, expected;
    } cases[] = {
        {"nets only: no Region lines, each listed net",
         {}, {}, {"103", "105"},
         {"Zone,1,Z1", ",1,Z1node", "Host,103,N103", ",1,N103node", "Zone,2,Z2", "Host,105,N105", ",1,N105node"}},
        {"whole region wins over independent listing; net inside is written once",
         {"10"}, {"10"}, {"102"},
         {"Zone,1,Z1", ",1,Z1node", "Region,10,R10", ",1,R10node", "Host,102,N102", ",1,N102node", "Host,103,N103",
          ",1,N103node", "Host,102,N102b", ",1,N102bnode", "Zone,2,Z2", "Region,10,R10z2", "Host,106,N106"}},
        {"independent region: its own lines, nets only where listed",
         {}, {"11"}, {"102"},
         {"Zone,1,Z1", ",1,Z1node", "Host,102,N102", ",1,N102node", "Region,11,R11", ",1,R11node",
          "Host,102,N102b", ",1,N102bnode"}},
        {"a region value that is no number takes no nets whole",
         {"AB"}, {}, {},
         {"Zone,1,Z1", ",1,Z1node", "Region,ab,Rab"}},
        {"a whole region stops at the next Zone line",
         {"11"}, {}, {},
         {"Zone,1,Z1", ",1,Z1node", "Region,11,R11", ",1,R11node", "Host,102,N102b", ",1,N102bnode"}},
    };
    for (const Case& c : cases) {
        // Selections must not carry over between cases: net 103 left from the first would add its
        // segment to the third.
        InProcess fresh;
        use_lists(crlf(source));
        for (const auto& r : c.regions) add_region(view(r));
        for (const auto& r : c.regnis) add_regioni(view(r));
        for (const auto& n : c.nets) add_net(view(n));
        y = 8;
        create_file();
        EXPECT_EQ(target(), crlf(c.expected)) << c.name;
    }
}

// A leading zero or blank makes another value, and "Host,102" without a second comma yields a
// value that includes the line end. Letter case alone is ignored, in keyword and value alike.
TEST_F(Extraction, ValuesAreComparedAsText) {
    use_lists(crlf({"Zone,1,Z", "Host,0102,A", ",1,a", "Host, 102,B", ",1,b", "Host,102", ",1,c", "host,102,D",
                    ",1,d", "HOST,1A,E", ",1,e"}));
    add_net("102");
    add_net("1a");
    y = 8;
    create_file();
    EXPECT_EQ(target(), crlf({"Zone,1,Z", "host,102,D", ",1,d", "HOST,1A,E", ",1,e"}));
}

TEST_F(Extraction, LongLinesAndLastLineWithoutLineEnd) {
    // The first 253 characters, 3 and 250, fill one read exactly, so the next piece starts at
    // "Host,7". Net 7 is not listed, and its piece takes the line end with it, which leaves
    // "Host,9" joined to the x's.
    const std::string long_line = ",1," + std::string(250, 'x') + "Host,7,piece";
    use_lists("Zone,1,Z\r\n" + long_line + "\r\nHost,9,N\r\n,1,last");
    add_net("9");
    y = 8;
    create_file();
    // The second piece of the long line reads as a Host line of its own and
    // ends the zone part; net 9's last line has no line end and keeps none.
    EXPECT_EQ(target(), "Zone,1,Z\r\n" + long_line.substr(0, 253) + "Host,9,N\r\n,1,last");
}

TEST_F(Extraction, ZeroBytesAndHighBytesAreCopiedAsTheyStand) {
    // The length 8 is given because a string built from the bare literal would stop at the zero
    // byte.
    const std::string node = std::string(",1,A\0B\xE9\xFF", 8);
    use_lists(crlf({"Zone,1,Z", node}));
    add_net("1");
    y = 8;
    create_file();
    EXPECT_EQ(target(), crlf({"Zone,1,Z", node}));
}

TEST_F(Extraction, NoZoneLineEndsTheRunAndLeavesTheOldTarget) {
    use_lists(crlf({";A nothing", "Region,1,R"}));
    write_bytes(dir / "SHORT.115", "old\r\n");
    add_net("1");
    // The exit arrives here as an exception, so FAIL() is reached only if create_file() returns.
    try {
        create_file();
        FAIL() << "the run went on";
    } catch (const ExitCalled& exit) {
        EXPECT_EQ(exit.status, 1);
    }
    EXPECT_EQ(run.err(), "Error, No zone statement in list!\n");
    EXPECT_EQ(read_bytes(dir / "SHORT.115"), "old\r\n");
    // The list begun beside the target must be dropped before the exit, or a third name would show
    // here.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"NODELIST.115", "SHORT.115"}));
}

// Twelve marks starting on row 2 of five rows push the early ones out at the top, leaving nets 9
// to 12 on rows 1 to 4.
TEST_F(Extraction, PastTheLastRowEachAddedMarkScrollsTheWindow) {
    InProcess small(40, 5);
    std::vector<std::string> source = {"Zone,1,Z"};
    for (int n = 1; n <= 12; ++n) {
        source.push_back("Host," + std::to_string(n) + ",N");
        add_net(view(std::to_string(n)));
    }
    source.push_back("Host,13,N");  // not listed: its label is on the last row until the end
    use_lists(crlf(source));
    y = 2;
    create_file();
    // The last marks, each on its own row and in order, and the progress row
    // cleared on the last row, where the next status line goes.
    for (int r = 1; r <= 4; ++r)
        EXPECT_EQ(small.trimmed_row(r), "              Net " + std::string(r == 1 ? "   " : "  ") + std::to_string(8 + r) +
                                            "  - Added")
            << "row " << r;
    EXPECT_EQ(small.trimmed_row(5), "");
    EXPECT_EQ(y, 5);
    EXPECT_EQ(small.screen.model().cursor_row(), 5);
}

TEST_F(Extraction, DisplayThatStartsBelowTheWindowUsesTheLastRow) {
    // The status line was on the last row: its line feed scrolled the window.
    InProcess small(40, 5);
    use_lists(crlf({"Zone,1,Z", "Host,1,N", "Host,2,N"}));
    add_net("1");
    // Row 6 does not exist here, so the display starts on row 5; the mark for net 1 then scrolls
    // up to row 4, and the label of net 2 is cleared at the end.
    y = 6;
    create_file();
    EXPECT_EQ(small.trimmed_row(4), "              Net    1  - Added");
    EXPECT_EQ(small.trimmed_row(5), "");
    EXPECT_EQ(y, 5);
}

}  // namespace
