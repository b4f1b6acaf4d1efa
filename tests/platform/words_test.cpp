#include <gtest/gtest.h>

#include <random>
#include <string>

#include "words.h"

namespace {

using namespace platform::words;

// Each test of eight bytes against the same test a byte at a time: every
// byte value at every place among others that pass and others that fail,
// and random words. Where only the lowest mark is sure, that one and
// whether any is set are what must agree.
template <class Test, class Byte>
void agrees(Test test, Byte byte_test, bool every_mark_sure) {
    auto check = [&](uint64_t word) {
        const uint64_t marks = test(word);
        size_t first = 8;
        for (size_t i = 0; i < 8; ++i) {
            const bool hit = byte_test(static_cast<unsigned char>(word >> (8 * i)));
            if (hit && first == 8) first = i;
            if (every_mark_sure) {
                ASSERT_EQ((marks >> (8 * i + 7)) & 1, hit ? 1u : 0u) << std::hex << word;
            }
        }
        ASSERT_EQ(marks & ~highs, 0u) << std::hex << word;
        ASSERT_EQ(first_marked(marks), first) << std::hex << word;
    };
    for (unsigned fill : {0x00u, 0x30u, 0x41u, 0x7Fu, 0x80u, 0xFFu})
        for (unsigned value = 0; value < 256; ++value)
            for (size_t at = 0; at < 8; ++at) check((ones * fill & ~(uint64_t{0xFF} << (8 * at))) | uint64_t{value} << (8 * at));
    std::mt19937_64 rng(11);
    for (int i = 0; i < 200000; ++i) {
        uint64_t word = rng();
        if (i % 2 == 0) word &= 0x7F7F7F7F7F7F7F7Fu;  // more words of ASCII alone
        check(word);
    }
}

TEST(Words, ByteTestsAgreeWithTheBytes) {
    agrees([](uint64_t w) { return below(w, ' '); }, [](unsigned char c) { return c < ' '; }, false);
    agrees([](uint64_t w) { return below(w, 0x1B); }, [](unsigned char c) { return c < 0x1B; }, false);
    agrees([](uint64_t w) { return above(w, '~'); }, [](unsigned char c) { return c > '~'; }, false);
    agrees([](uint64_t w) { return equal(w, '\n'); }, [](unsigned char c) { return c == '\n'; }, false);
    agrees([](uint64_t w) { return equal(w, ' '); }, [](unsigned char c) { return c == ' '; }, false);
    agrees([](uint64_t w) { return equal(w, 0x1A); }, [](unsigned char c) { return c == 0x1A; }, false);
    agrees(non_digits, [](unsigned char c) { return c < '0' || c > '9'; }, true);
}

TEST(Words, EqualNocaseLetsOnlyLettersDifferInCase) {
    // Against every byte at every place of keywords with letters, digits and
    // marks beside the letters' range (@ [ _ `).
    for (const char* upper : {"INCLUDE_", "@AZ[_`09", "SOURCELI"}) {
        const uint64_t keyword = load(upper);
        for (unsigned value = 0; value < 256; ++value)
            for (size_t at = 0; at < 8; ++at) {
                char text[8];
                __builtin_memcpy(text, upper, 8);
                text[at] = static_cast<char>(value);
                const char u = upper[at];
                const bool same = value == static_cast<unsigned char>(u) ||
                                  (u >= 'A' && u <= 'Z' && value == static_cast<unsigned char>(u + 32));
                ASSERT_EQ(equal_nocase(load(text), keyword), same) << upper << " " << at << " " << value;
            }
    }
}

TEST(Words, PrintableAsciiAtEveryLength) {
    for (size_t size = 0; size <= 40; ++size)
        for (size_t at = 0; at < size; ++at)
            for (unsigned value : {0x00u, 0x09u, 0x1Fu, 0x20u, 0x41u, 0x7Eu, 0x7Fu, 0x80u, 0xFFu}) {
                std::string text(size, 'x');
                text[at] = static_cast<char>(value);
                const bool printable = value >= 0x20 && value <= 0x7E;
                ASSERT_EQ(printable_ascii(platform::TextView(text.data(), size)), printable) << size << " " << at;
            }
    EXPECT_TRUE(printable_ascii(platform::TextView()));
}

}  // namespace
