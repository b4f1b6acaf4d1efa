#include "pelvan.h"

#include <gtest/gtest.h>

#include <string>

#include "CALC_CRC.h"
#include "pvconfig.h"
#include "support.h"

namespace {

using namespace testing_support;

std::string str(TextView v) { return std::string(v.data, v.size); }
TextView view(const std::string& s) { return TextView(s.data(), s.size()); }

TEST(Compare, PrefixIgnoringCase) {
    struct Case {
        std::string line, prefix;
        int expected;
    } cases[] = {
        {"Zone,1,Zone_1\n", "zone", 1}, {"ZONE,1\n", "zone", 1}, {"Zonexyz\n", "zone", 1},
        {"zon", "zone", 0},             {" Zone,1\n", "zone", 0}, {"Region,10\n", "region", 1},
        {"HOST,1\n", "host", 1},        {"Hub,100\n", "host", 0}, {"", "zone", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(compare(view(c.line), view(c.prefix)), c.expected) << c.line;
}

TEST(KeywordLine, ClassesAndOrdinaryLines) {
    struct Case {
        std::string line, keyword;
        int expected;
    } cases[] = {
        {"Zone,2,Z\n", "Zone", 1},    {"region,10,R\n", "region", 1}, {"Host,203,N\n", "host", 1},
        {"Host\n", "host", 1},        {",1,Node\n", "", 0},          {"Hub,100,H\n", "", 0},
        {"Pvt,5,P\n", "", 0},         {";S comment\n", "", 0},       {"Regional,1\n", "region", 1},
    };
    for (const Case& c : cases) {
        KeywordClass keyword;
        keyword.assign("stale");
        EXPECT_EQ(keyword_line(view(c.line), keyword), c.expected) << c.line;
        EXPECT_EQ(str(keyword), c.keyword);
    }
}

TEST(GetNum, SecondCommaSeparatedField) {
    struct Case {
        std::string line, value;
    } cases[] = {
        {"Host,203,Net_203,X\n", "203"},
        {"Host,0102,N\n", "0102"},
        {"Host, 102,N\n", " 102"},
        {"Host,102\n", "102\n"},  // the line end belongs to the value
        {"Host,,N\n", ""},
        {"Host\n", ""},  // no comma: an empty value
        {"Host,102", "102"},
    };
    for (const Case& c : cases) {
        Value num;
        num.assign("stale");
        get_num(num, view(c.line));
        EXPECT_EQ(str(num), c.value) << c.line;
    }
}

class Extraction : public ::testing::Test {
protected:
    InProcess run{80, 25};
    TempDir dir;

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
    try {
        create_file();
        FAIL() << "the run went on";
    } catch (const ExitCalled& exit) {
        EXPECT_EQ(exit.status, 1);
    }
    EXPECT_EQ(run.err(), "Error, No zone statement in list!\n");
    EXPECT_EQ(read_bytes(dir / "SHORT.115"), "old\r\n");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"NODELIST.115", "SHORT.115"}));
}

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
    y = 6;
    create_file();
    EXPECT_EQ(small.trimmed_row(4), "              Net    1  - Added");
    EXPECT_EQ(small.trimmed_row(5), "");
    EXPECT_EQ(y, 5);
}

TEST(FindNewest, LatestDateStampWins) {
    InProcess run;
    TempDir dir;
    struct File {
        std::string name;
        int year, month, day;
    };
    struct Case {
        const char* what;
        std::vector<File> files;
        std::string expected;
    } cases[] = {
        {"dates in order", {{"NODELIST.101", 2026, 4, 11}, {"NODELIST.108", 2026, 4, 18}, {"NODELIST.115", 2026, 4, 25}},
         "NODELIST.115"},
        {"any member counts", {{"NODELIST.115", 2026, 4, 25}, {"nodelist.a15", 2026, 4, 26}}, "nodelist.a15"},
        {"bare name", {{"NODELIST.115", 2026, 4, 25}, {"NODELIST", 2026, 5, 1}}, "NODELIST"},
        {"no stamp before 1980", {{"NODELIST.001", 1975, 1, 1}}, ""},
        {"clamped after 2107", {{"NODELIST.001", 2150, 1, 1}, {"NODELIST.002", 2100, 1, 1}}, "NODELIST.001"},
        {"other names do not match", {{"NODELISTS.001", 2026, 1, 1}, {"NODELIST_001", 2026, 1, 1}}, ""},
    };
    for (const Case& c : cases) {
        for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove(entry.path());
        for (const File& f : c.files) {
            write_bytes(dir / f.name, "x");
            set_date(dir / f.name, f.year, f.month, f.day);
        }
        BareName found;
        found.assign("stale");
        const std::string base = (dir / "NODELIST").string();
        EXPECT_EQ(find_newest_bydate(view(base), found), c.expected.empty() ? 0 : 1) << c.what;
        EXPECT_EQ(str(found), c.expected) << c.what;
    }
}

TEST(FindNewest, ArchivesArePassedOver) {
    InProcess run;
    TempDir dir;
    const std::string text = ";A Nodelist\r\nZone,1,Z\r\n";
    struct Case {
        const char* what;
        std::string newest;  // the first bytes of the newest member, NODELIST.Z22
        bool archive;
    } cases[] = {
        {"ZIP", std::string("PK\x03\x04\x14\0\0\0", 8), true},
        {"ARC", "\x1A\x08NODELIST.122", true},
        {"ARJ", "\x60\xEA\x26\x00", true},
        {"LHA", "\x24\x9C-lh5-", true},
        {"RAR", "Rar!\x1A\x07\x00", true},
        {"7z", "7z\xBC\xAF\x27\x1C\x00\x04", true},
        {"gzip", "\x1F\x8B\x08\x00", true},
        {"bzip2", "BZh91AY", true},
        {"xz", std::string("\xFD" "7zXZ\0\0", 7), true},
        {"zstd", "\x28\xB5\x2F\xFD\x04", true},
        {"text that begins like an archive but is none", "PK list\r\n", false},
        {"a short file", "\x1F", false},
        {"an empty file", "", false},
    };
    for (const Case& c : cases) {
        write_bytes(dir / "NODELIST.122", text);
        set_date(dir / "NODELIST.122", 2026, 5, 22);
        write_bytes(dir / "NODELIST.Z22", c.newest);
        set_date(dir / "NODELIST.Z22", 2026, 5, 23);
        FixedText<255> found;
        const std::string base = (dir / "NODELIST").string();
        EXPECT_EQ(find_newest_bydate(view(base), found), 1) << c.what;
        EXPECT_EQ(str(found), c.archive ? "NODELIST.122" : "NODELIST.Z22") << c.what;
    }
    // Nothing but archives: no member qualifies.
    fs::remove(dir / "NODELIST.122");
    write_bytes(dir / "NODELIST.Z22", "PK\x03\x04");
    write_bytes(dir / "NODELIST.G22", "\x1F\x8B\x08");
    FixedText<255> found;
    EXPECT_EQ(find_newest_bydate(view((dir / "NODELIST").string()), found), 0);
    EXPECT_EQ(str(found), "");
}

TEST(FindNewest, SameDayKeepsTheFirstTheSearchYields) {
    InProcess run;
    TempDir dir;
    for (const char* name : {"NL.001", "NL.002", "NL.003"}) {
        write_bytes(dir / name, "x");
        set_date(dir / name, 2026, 4, 25);
    }
    const std::string base = (dir / "NL").string(), pattern = base + ".*";
    platform::ffblk first;
    ASSERT_EQ(platform::findfirst(view(pattern), &first, 0), 0);
    const std::string expected = first.ff_name;
    platform::findclose(&first);
    BareName found;
    EXPECT_EQ(find_newest_bydate(view(base), found), 1);
    EXPECT_EQ(str(found), expected);
}

}  // namespace
