#include "path_split.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

std::string str(platform::TextView v) { return std::string(v.data, v.size); }

struct Case {
    std::string path, drive, dir, name, ext;
};

void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.path.substr(0, 40) << '"'; }

// The bounds of the 32-bit program: the path cut at 260, the drive at 2,
// every other part at 255; leading blanks count as part of the name.
constexpr platform::PathBounds bounds{260, 2, 255, 255, 255, false};

class SplitPath32 : public ::testing::TestWithParam<Case> {};

TEST_P(SplitPath32, GivesTheFourPartsWithinThe32BitBounds) {
    const Case& c = GetParam();
    const platform::PathParts parts = platform::split_drive_path(platform::TextView(c.path.data(), c.path.size()), bounds);
    EXPECT_EQ(str(parts.drive), c.drive);
    EXPECT_EQ(str(parts.dir), c.dir);
    EXPECT_EQ(str(parts.name), c.name);
    EXPECT_EQ(str(parts.ext), c.ext);
}

const std::string long_name = std::string(300, 'n');
const std::string dir250 = "\\" + std::string(248, 'd') + "\\";

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitPath32,
    ::testing::Values(Case{"C:\\NL\\NODELIST.115", "C:", "\\NL\\", "NODELIST", ".115"},
                      Case{"nodelist", "", "", "nodelist", ""}, Case{" x.ctl", "", "", " x", ".ctl"},
                      Case{"lists/nodelist.a.b", "", "lists/", "nodelist.a", ".b"},
                      Case{"a long name.list", "", "", "a long name", ".list"},
                      // a name part past 255 is cut there
                      Case{long_name, "", "", std::string(255, 'n'), ""},
                      // the path is cut at 260 before it is split
                      Case{"C:" + dir250 + "abcdefghijkl.txt", "C:", dir250, "abcdefgh", ""}));

}  // namespace
