/*
 * Runs dos::split_path over a table of paths and compares all four parts with the expected text.
 * Separators stay with their parts: the colon with the drive, the last slash or backslash with the
 * directory, the dot with the extension. A separate test covers the limit on the whole path.
 */
#include "path_split.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// Copies by length, so the view needs no terminating NUL.
std::string str(platform::TextView v) { return std::string(v.data, v.size); }

struct Case {
    std::string path, drive, dir, name, ext;
};

// GoogleTest finds this by argument-dependent lookup and names a failing case by its path.
void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.path << '"'; }

class SplitPath : public ::testing::TestWithParam<Case> {};

TEST_P(SplitPath, GivesTheFourPartsWithinDosBounds) {
    const Case& c = GetParam();
    const platform::PathParts parts = dos::split_path(platform::TextView(c.path.data(), c.path.size()));
    EXPECT_EQ(str(parts.drive), c.drive);
    EXPECT_EQ(str(parts.dir), c.dir);
    EXPECT_EQ(str(parts.name), c.name);
    EXPECT_EQ(str(parts.ext), c.ext);
}

// One character over the directory's bound: the expected part loses its closing backslash, yet the
// name still starts after it.
const std::string dir66 = "\\" + std::string(64, 'd') + "\\";  // 66 characters

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitPath,
    ::testing::Values(Case{"C:\\NL\\NODELIST.115", "C:", "\\NL\\", "NODELIST", ".115"},
                      Case{"NODELIST", "", "", "NODELIST", ""}, Case{"a:x", "a:", "", "x", ""},
                      Case{"SHORT.", "", "", "SHORT", "."}, Case{"nl/sub/list.1", "", "nl/sub/", "list", ".1"},
                      Case{"\\", "", "\\", "", ""}, Case{"", "", "", "", ""},
                      // the extension starts at the last dot of the name, never in the directory
                      Case{"a.b\\c.d.e", "", "a.b\\", "c.d", ".e"}, Case{"dir.x\\name", "", "dir.x\\", "name", ""},
                      // leading blanks skipped
                      Case{"   C:LIST.002", "C:", "", "LIST", ".002"},
                      // bounds: name 8, ext 4 (with the dot), dir 65
                      Case{"LONGERNAME.12345", "", "", "LONGERNA", ".123"},
                      Case{dir66 + "N.E", "", dir66.substr(0, 65), "N", ".E"}));

TEST(SplitPath, CutsThePathAtEightyCharacters) {
    // 78 characters of directory, then a name whose third character is the 81st
    const std::string path = "\\" + std::string(76, 'd') + "\\" + "NAMEX.EXT";
    const platform::PathParts parts = dos::split_path(platform::TextView(path.data(), path.size()));
    // Characters 79 and 80 are all that is left of the name; the dot would be the 84th, so the
    // extension is empty.
    EXPECT_EQ(str(parts.name), "NA");
    EXPECT_EQ(str(parts.ext), "");
    EXPECT_EQ(parts.dir.size, 65u);
}

}  // namespace
