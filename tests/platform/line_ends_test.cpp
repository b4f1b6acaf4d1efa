#include "line_ends.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using platform::hosted::copy_with_crs;
using platform::hosted::copy_with_crs_portable;

using CopyMethod = size_t (*)(const char*, size_t, char*, size_t, size_t&, bool&);

std::string with_crs_by_rule(const std::string& in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '\n' && (i == 0 || in[i - 1] != '\r')) out += '\r';
        out += in[i];
    }
    return out;
}

// The whole input through calls of the method into pieces of room.
std::string copied(CopyMethod method, const std::string& in, std::mt19937& random, size_t room_max) {
    std::string out;
    bool has_cr = false;
    for (size_t taken = 0; taken < in.size();) {
        const size_t room = 1 + random() % room_max;
        std::string piece(room + 64, '#');  // bytes past the room must stay untouched
        size_t written = 0;
        taken += method(in.data() + taken, in.size() - taken, piece.data(), room, written, has_cr);
        EXPECT_LE(written, room);
        EXPECT_EQ(piece.substr(room), std::string(64, '#')) << "written past the room";
        out += piece.substr(0, written);
    }
    return out;
}

std::string random_text(std::mt19937& random) {
    static const char bytes[] = "\n\n\r\r\r abc,xyz123_";
    std::string text;
    const size_t size = random() % 700;
    // Lines of every length around the 64 bytes of a turn, and runs of ends.
    const unsigned every = 1 + random() % 90;
    for (size_t i = 0; i < size; ++i)
        text += random() % every == 0 ? bytes[random() % 5] : bytes[5 + random() % (sizeof bytes - 6)];
    return text;
}

TEST(LineEnds, EveryBareLineFeedGetsItsCrAcrossAnySplit) {
    std::mt19937 random(71);
    const CopyMethod methods[] = {copy_with_crs_portable, copy_with_crs};
    for (int trial = 0; trial < 3000; ++trial) {
        const std::string in = random_text(random);
        const std::string expected = with_crs_by_rule(in);
        for (CopyMethod method : methods) {
            // Room for a whole turn and more, and room so small that a line
            // end and its CR fall into different calls.
            for (size_t room_max : {size_t{4}, size_t{70}, size_t{5000}})
                ASSERT_EQ(copied(method, in, random, room_max), expected) << "trial " << trial << ", room " << room_max;
        }
    }
}

TEST(LineEnds, CrLfAndEmptyLinesStandAsTheyAre) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"\n", "\r\n"},
        {"\r\n", "\r\n"},
        {"\n\n", "\r\n\r\n"},
        {"a\r\nb\nc", "a\r\nb\r\nc"},
        {"\r\r\n", "\r\r\n"},
        {"a\rb\n", "a\rb\r\n"},
    };
    std::mt19937 random(72);
    for (const auto& c : cases) {
        EXPECT_EQ(copied(copy_with_crs, c.in, random, 100), c.out) << c.in;
        EXPECT_EQ(copied(copy_with_crs, c.in, random, 1), c.out) << c.in;
    }
}

}  // namespace
