/*
 * Checks how a nodelist line is classified and how its number is taken from it, with tables of
 * lines and expected results. compare() tests for a prefix whatever the case, keyword_line() tells
 * zone, region and host lines from ordinary ones, and get_num() takes the second field. The two
 * small helpers turn strings into views and back.
 */
#include "pvscan.h"

#include <gtest/gtest.h>

#include <string>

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
    // A prefix is enough: Zonexyz counts as a zone, while a leading blank or a line shorter than
    // the prefix gives 0.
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
        // The old text shows that an ordinary line empties the keyword and does not leave the last
        // one standing.
        keyword.assign("stale");
        EXPECT_EQ(keyword_line(view(c.line), keyword), c.expected) << c.line;
        // The keyword keeps the line's own case but only the prefix's length, so Regional gives
        // region.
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
        // Filled beforehand so that a line without a comma must clear the value.
        num.assign("stale");
        get_num(num, view(c.line));
        EXPECT_EQ(str(num), c.value) << c.line;
    }
}

}  // namespace
