/*
 * Checks that a FixedText refusing text keeps its former content whole, and that comparisons fold
 * ASCII letters alone. The tests share just str, which copies by size so that zero bytes survive.
 */
#include "text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string str(TextView v) { return std::string(v.data, v.size); }

TEST(FixedText, RefusesWhatDoesNotFitAndKeepsItsText) {
    FixedText<5> text;
    EXPECT_TRUE(text.assign("abc"));
    EXPECT_FALSE(text.append("def"));
    EXPECT_EQ(str(text), "abc");
    EXPECT_TRUE(text.append("de"));
    EXPECT_EQ(str(text), "abcde");
    EXPECT_FALSE(text.push_back('f'));
    EXPECT_FALSE(text.assign("123456"));
    EXPECT_EQ(str(text), "abcde");
    // Even when full, the text has a terminator just past its five characters.
    EXPECT_EQ(text.c_str()[5], '\0');
}

TEST(FixedText, HoldsZeroBytesAsOrdinaryCharacters) {
    FixedText<8> text;
    // The length is explicit because a strlen would stop after the "a".
    text.assign(TextView("a\0b", 3));
    EXPECT_EQ(text.size(), 3u);
    EXPECT_EQ(str(text), std::string("a\0b", 3));
}

TEST(TextCompare, LettersMatchTheirCapitalsOnly) {
    EXPECT_TRUE(equal_nocase("Zone", "zONE"));
    EXPECT_FALSE(equal_nocase("zone", "zone "));
    EXPECT_FALSE(equal_nocase("\xE9", "\xC9"));  // only a to z are folded
    EXPECT_FALSE(equal_nocase("[", "{"));
    EXPECT_TRUE(equal_nocase(TextView("a\0", 2), TextView("A\0", 2)));
    EXPECT_FALSE(equal_exact("abc", "ABC"));
}

}  // namespace
