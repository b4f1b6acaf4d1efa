#include "pvfamily.h"

#include <gtest/gtest.h>

#include <string>

#include "support.h"

namespace {

using namespace testing_support;

std::string str(TextView v) { return std::string(v.data, v.size); }
TextView view(const std::string& s) { return TextView(s.data(), s.size()); }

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

// Whatever order the directory gives: the later time of day wins, and the
// greater name among equal stamps.
TEST(FindNewest, SameDayIsDecidedByTimeThenName) {
    struct Member {
        const char* name;
        int day, hour, minute;
    };
    struct Case {
        std::vector<Member> members;
        const char* expected;
    } cases[] = {
        {{{"NL.003", 25, 6, 0}, {"NL.001", 25, 18, 30}, {"NL.002", 25, 9, 0}}, "NL.001"},
        {{{"NL.001", 25, 6, 0}, {"NL.003", 25, 6, 0}, {"NL.002", 25, 6, 0}}, "NL.003"},
        {{{"NL.009", 24, 23, 58}, {"NL.001", 25, 0, 2}}, "NL.001"},
    };
    for (const Case& c : cases) {
        InProcess run;
        TempDir dir;
        for (const Member& m : c.members) {
            write_bytes(dir / m.name, "x");
            set_date(dir / m.name, 2026, 4, m.day, m.hour, m.minute);
        }
        BareName found;
        EXPECT_EQ(find_newest_bydate(view((dir / "NL").string()), found), 1);
        EXPECT_EQ(str(found), c.expected);
    }
}

}  // namespace
