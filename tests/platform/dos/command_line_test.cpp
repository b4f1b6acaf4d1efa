#include "command_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> split(const std::string& tail) {
    char buffer[dos::split_buffer_size];
    char* args[dos::max_arguments];
    const int count =
        dos::split_command_tail(tail.data(), tail.size(), buffer, sizeof buffer, args, dos::max_arguments);
    return std::vector<std::string>(args, args + count);
}

using Args = std::vector<std::string>;

struct Case {
    const char* tail;
    Args expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.tail << '"'; }

class SplitCommandTail : public ::testing::TestWithParam<Case> {};

TEST_P(SplitCommandTail, SplitsByTheDosRules) { EXPECT_EQ(split(GetParam().tail), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitCommandTail,
    ::testing::Values(
        // DOS puts a blank before the first argument and a CR after the last
        Case{" my.ctl\r", {"my.ctl"}}, Case{"", {}}, Case{"   \t ", {}},
        Case{" a.ctl  b.ctl", {"a.ctl", "b.ctl"}}, Case{"\ta\tb\t", {"a", "b"}},
        Case{" -x /y c:\\nl\\my.ctl", {"-x", "/y", "c:\\nl\\my.ctl"}},
        // quoted stretches keep their blanks and lose their quotes
        Case{" \"my file.ctl\"", {"my file.ctl"}}, Case{" \"a\tb\" c", {"a\tb", "c"}},
        // a quote ends the argument in progress
        Case{" pre\"mid dle\"post", {"pre", "mid dle", "post"}}, Case{" a\"\"b", {"a", "b"}},
        // an empty pair yields nothing
        Case{" \"\"", {}}, Case{" x \"\" y", {"x", "y"}},
        // backslash-quote is a literal quote that neither opens nor closes
        Case{" a\\\"b", {"a\"b"}}, Case{" \"a \\\" b\"", {"a \" b"}}, Case{" \\\"", {"\""}},
        Case{" c:\\dir\\ x", {"c:\\dir\\", "x"}},
        // an unclosed stretch runs to the end
        Case{" \"open to end ", {"open to end "}},
        // wildcards pass unchanged
        Case{" *.ctl ?x", {"*.ctl", "?x"}}));

TEST(SplitCommandTail, StopsAtTheCarriageReturnAndTheLength) {
    EXPECT_EQ(split(" one\rtwo"), Args{"one"});
    const std::string tail = " first second";
    char buffer[dos::split_buffer_size];
    char* args[dos::max_arguments];
    ASSERT_EQ(dos::split_command_tail(tail.data(), 6, buffer, sizeof buffer, args, dos::max_arguments), 1);
    EXPECT_STREQ(args[0], "first");
}

TEST(SplitCommandTail, TheWorstTailFitsItsBuffers) {
    // 127 bytes of one-character arguments each cut off by a quote: the most
    // arguments and zeros a tail can make.
    std::string tail;
    while (tail.size() + 2 <= dos::tail_max) tail += "a\"";
    tail.resize(dos::tail_max, 'a');
    const Args got = split(tail);
    EXPECT_GT(got.size(), 60u);
    for (const std::string& a : got) EXPECT_FALSE(a.empty());
}

TEST(SplitCommandTail, NeverWritesPastASmallBuffer) {
    char buffer[8];
    char* args[4];
    const std::string tail = " abcdefghij klm";
    const int count = dos::split_command_tail(tail.data(), tail.size(), buffer, sizeof buffer, args, 4);
    ASSERT_LE(count, 1);
    if (count == 1) {
        EXPECT_LT(std::string(args[0]).size(), sizeof buffer);
    }
    char* few[1];
    EXPECT_EQ(dos::split_command_tail(" a b c", 6, buffer, sizeof buffer, few, 1), 1);
    EXPECT_STREQ(few[0], "a");
}

}  // namespace
