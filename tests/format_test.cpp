/*
 * Checks the formatter through both of its ways out. format_to hands its text piece by piece to a
 * callback, which the helpers here collect and join, and format_into fills a bounded text and
 * reports whether all of it fitted.
 */
#include "format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Piece {
    std::string text;
    platform::Origin origin;
};

// The callback captures nothing and reaches the vector through the context pointer. Each piece is
// copied, so the checks do not depend on how long a view stays good.
std::vector<Piece> pieces_of(const char* format, std::vector<FormatArg> args) {
    std::vector<Piece> pieces;
    format_to(
        [](void* context, TextView piece, platform::Origin origin) {
            static_cast<std::vector<Piece>*>(context)->push_back({std::string(piece.data, piece.size), origin});
        },
        &pieces, format, args.data(), args.size());
    return pieces;
}

std::string joined(const char* format, std::vector<FormatArg> args) {
    std::string all;
    for (const Piece& piece : pieces_of(format, std::move(args))) all += piece.text;
    return all;
}

// A width pads on the left and does not cut longer values. An unknown conversion such as %x stays
// as text, and a %s without an argument yields nothing.
TEST(Format, Conversions) {
    struct Case {
        const char* format;
        std::vector<FormatArg> args;
        std::string expected;
    } cases[] = {
        {"Net %4s", {FormatArg(TextView("12"))}, "Net   12"},
        {"Net %4s", {FormatArg(TextView("12345"))}, "Net 12345"},
        {"Region %4s!", {FormatArg(TextView(""))}, "Region     !"},
        {"%s.*", {FormatArg(TextView("NODELIST"))}, "NODELIST.*"},
        {";A %u\n", {FormatArg(65535u)}, ";A 65535\n"},
        {"%u", {FormatArg(0u)}, "0"},
        {"100%% %x", {}, "100% %x"},
        {"%s|%s", {FormatArg(TextView("a"))}, "a|"},
    };
    for (const Case& c : cases) EXPECT_EQ(joined(c.format, c.args), c.expected) << c.format;
}

// The same byte 0xFE comes once from the format and once from a value, so only the origin can tell
// them apart.
TEST(Format, TellsOwnTextFromValues) {
    const auto pieces = pieces_of("\xFE %s\n", {FormatArg(TextView("\xFE"))});
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].origin, platform::Origin::own);
    EXPECT_EQ(pieces[1].origin, platform::Origin::outside);
    EXPECT_EQ(pieces[1].text, "\xFE");
    EXPECT_EQ(pieces[2].origin, platform::Origin::own);
}

// "x" goes in, then the six letters are refused whole because only five places are left, so the
// size stays 1. The second call starts from an empty text, where six letters just fit.
TEST(Format, IntoATextBufferReportsOverflow) {
    FixedText<6> small;
    const FormatArg arg(TextView("abcdef"));
    EXPECT_FALSE(format_into(small, "x%s", &arg, 1));
    EXPECT_EQ(small.size(), 1u);
    EXPECT_TRUE(format_into(small, "%s", &arg, 1));
}

}  // namespace
