/*
 * Runs the platform's DOS-style file search and its path splitting against known answers. The
 * search tests fill a temporary directory with real files and go through findfirst, findnext and
 * findclose, either by a helper that gathers the names or by hand where the record's date, time
 * and size matter. The splitting test needs no files and works through a table of path strings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform.h"
#include "support.h"

namespace {

using namespace testing_support;
using platform::TextView;

TextView view(const std::string& s) { return TextView(s.data(), s.size()); }

// A return of 0 means the record holds a match. Sorting is by byte value, so expected lists put
// capitals before small letters: NODELIST.LNK, then NodeList, then nodelist.a15.
std::vector<std::string> matches(const std::string& pattern) {
    std::vector<std::string> names;
    platform::ffblk record;
    for (int more = platform::findfirst(view(pattern), &record, 0); more == 0; more = platform::findnext(&record))
        names.emplace_back(record.ff_name);
    platform::findclose(&record);
    std::sort(names.begin(), names.end());
    return names;
}

using Names = std::vector<std::string>;

// The base name must agree in full, whatever its case, and a name without a dot matches too.
// Directories, links to directories and dangling links stay out, while a link to a file is listed.
TEST(DirectorySearch, NameDotStarMatchesAsDosDoes) {
    TempDir dir;
    for (const char* name : {"NODELIST.115", "nodelist.a15", "NodeList", "NODELIST.", "NODELIST.1.2", "NODELISTS.1",
                             "NODELIS.1", "xNODELIST.1", ".NODELIST.1"})
        write_bytes(dir / name, "");
    fs::create_directory(dir / "NODELIST.DIR");
    fs::create_symlink(dir / "NODELIST.115", dir / "NODELIST.LNK");
    fs::create_symlink(dir / "NODELIST.DIR", dir / "NODELIST.DLN");
    fs::create_symlink(dir / "gone", dir / "NODELIST.BAD");
    EXPECT_EQ(matches((dir / "NODELIST.*").string()),
              (Names{"NODELIST.", "NODELIST.1.2", "NODELIST.115", "NODELIST.LNK", "NodeList", "nodelist.a15"}));
}

TEST(DirectorySearch, DirectoryPartAsGiven) {
    TempDir dir;
    fs::create_directories(dir / "nl");
    write_bytes(dir / "nl" / "LIST.1", "");
    EXPECT_EQ(matches((dir / "nl" / "LIST.*").string()), Names{"LIST.1"});
    EXPECT_EQ(matches((dir / "nl" / "." / "LIST.*").string()), Names{"LIST.1"});
    EXPECT_EQ(matches((dir / "none" / "LIST.*").string()), Names{});
    EXPECT_EQ(matches((dir / "nl" / "OTHER.*").string()), Names{});
}

TEST(DirectorySearch, DateStampIsThePackedLocalDate) {
    TempDir dir;
    // Years since 1980 start at bit 9, the month at bit 5, the day at bit 0: 25 April 2026 is 46 *
    // 512 + 4 * 32 + 25 = 23705. Later years than 2107 do not fit in seven bits and give the last
    // day that does; earlier ones than 1980 give 0.
    struct Case {
        int year, month, day;
        uint16_t stamp;
    } cases[] = {
        {1980, 1, 1, (0 << 9) | (1 << 5) | 1},
        {2026, 4, 25, static_cast<uint16_t>((46 << 9) | (4 << 5) | 25)},
        {2107, 12, 31, static_cast<uint16_t>((127 << 9) | (12 << 5) | 31)},
        {2200, 6, 1, static_cast<uint16_t>((127 << 9) | (12 << 5) | 31)},
        {1979, 12, 31, 0},
    };
    for (const Case& c : cases) {
        write_bytes(dir / "D.1", "abc");
        set_date(dir / "D.1", c.year, c.month, c.day);
        platform::ffblk record;
        ASSERT_EQ(platform::findfirst(view((dir / "D.*").string()), &record, 0), 0);
        EXPECT_EQ(record.ff_fdate, c.stamp) << c.year;
        EXPECT_EQ(record.ff_fsize, 3u);
        // The time is checked only where the date fits the stamp. Hours start at bit 11, so this
        // is noon.
        if (c.stamp != 0 && c.year <= 2107) {
            EXPECT_EQ(record.ff_ftime, 12 << 11);
        }
        platform::findclose(&record);
    }
}

// The extension starts at the last dot of the last component and keeps that dot; the directory
// keeps its slash. A dot in a directory name does not count.
TEST(PathSplit, DirectoryNameAndExtension) {
    struct Case {
        std::string path, dir, name, ext;
    } cases[] = {
        {"/nl/NODELIST.115", "/nl/", "NODELIST", ".115"},
        {"NODELIST", "", "NODELIST", ""},
        {"a.b/c", "a.b/", "c", ""},
        {"x/SHORT.LST.123", "x/", "SHORT.LST", ".123"},
        {"dir/", "dir/", "", ""},
        {".profile", "", "", ".profile"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        const platform::PathParts parts = platform::fnsplit(view(c.path));
        EXPECT_EQ(parts.drive.size, 0u);
        EXPECT_EQ(std::string(parts.dir.data, parts.dir.size), c.dir) << c.path;
        EXPECT_EQ(std::string(parts.name.data, parts.name.size), c.name) << c.path;
        EXPECT_EQ(std::string(parts.ext.data, parts.ext.size), c.ext) << c.path;
    }
}

}  // namespace
