/*
 * Holds the block CRC methods to one reference, table_crc, which steps through crctab a byte at a
 * time. methods() pairs each with a name for failure messages and a flag telling whether this
 * processor can run it; the tests pass over those it cannot. Both the reference and the methods
 * take the CRC so far and return the next, which is what lets blocks be chained. crc16_after_zeros
 * takes a count in place of data and is checked apart.
 */
#include "crc16.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "CALC_CRC.h"

namespace {

using platform::hosted::crc16_block;
using platform::hosted::crc16_clmul;
using platform::hosted::crc16_clmul_supported;
using platform::hosted::crc16_slicing8;

// The core's own step, one byte at a time through its table.
uint16_t table_crc(uint16_t crc, const unsigned char* p, size_t size) {
    platform::uword c = crc;
    // The high byte of the CRC so far, XORed with the data byte, picks the table entry, and the
    // low byte moves up. Where uword is wider than 16 bits, the mask here and the one on return
    // drop what is shifted past them.
    for (size_t i = 0; i < size; ++i)
        c = static_cast<platform::uword>(crctab.entry[((c >> 8) ^ p[i]) & 0xFFu] ^ static_cast<platform::uword>(c << 8));
    return static_cast<uint16_t>(c & 0xFFFFu);
}

using Method = uint16_t (*)(uint16_t, const void*, size_t);

struct Named {
    const char* name;
    Method method;
    bool available;
};

std::vector<Named> methods() {
    return {{"dispatch", crc16_block, true},
            {"slicing-by-8", crc16_slicing8, true},
            {"carry-less multiply", crc16_clmul, crc16_clmul_supported()},
            {"256-bit carry-less multiply", platform::hosted::crc16_clmul256,
             platform::hosted::crc16_clmul256_supported()},
            {"wide carry-less multiply", platform::hosted::crc16_wide_clmul,
             platform::hosted::crc16_wide_clmul_supported()}};
}

TEST(BlockCrc, GivesTheCheckValueOfXmodem) {
    const std::string check = "123456789";
    for (const Named& m : methods()) {
        if (!m.available) continue;
        EXPECT_EQ(m.method(0, check.data(), check.size()), 0x31C3) << m.name;
    }
}

TEST(BlockCrc, EveryMethodMatchesTheByteTableFromAnyStartAndAlignment) {
    std::mt19937 random(11);
    // The 64 spare bytes leave room for the offset: at most 63 + 4096 = 4159 bytes are reached.
    std::vector<unsigned char> bytes(4096 + 64);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
    for (const Named& m : methods()) {
        if (!m.available) {
            std::printf("%s: not supported on this processor, not tested\n", m.name);
            continue;
        }
        for (int trial = 0; trial < 3000; ++trial) {
            const size_t size = random() % 4097;
            const size_t offset = random() % 64;
            const auto start = static_cast<uint16_t>(random());
            ASSERT_EQ(m.method(start, bytes.data() + offset, size), table_crc(start, bytes.data() + offset, size))
                << m.name << ": " << size << " bytes at offset " << offset << " from " << start;
        }
    }
}

TEST(BlockCrc, ChainsAcrossBlocksOfAnySplit) {
    std::mt19937 random(12);
    std::vector<unsigned char> bytes(1 << 20);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
    const uint16_t whole = table_crc(0, bytes.data(), bytes.size());
    for (const Named& m : methods()) {
        if (!m.available) continue;
        EXPECT_EQ(m.method(0, bytes.data(), bytes.size()), whole) << m.name;
        uint16_t crc = 0;
        for (size_t at = 0; at < bytes.size();) {
            // The size drawn can be 0: an empty block must then hand the CRC back unchanged, and
            // the loop draws again.
            const size_t size = std::min<size_t>(bytes.size() - at, random() % 70000);
            crc = m.method(crc, bytes.data() + at, size);
            at += size;
        }
        EXPECT_EQ(crc, whole) << m.name;
    }
}

TEST(BlockCrc, ZerosAreCountedWithoutGoingThroughThem) {
    std::mt19937 random(13);
    const std::vector<unsigned char> zeros(70000, 0);
    for (size_t count : {0, 1, 2, 7, 8, 9, 255, 256, 4096, 65535, 69999}) {
        // A start of 0 would stay 0 through any number of zeros, so the starts are drawn at
        // random.
        const auto start = static_cast<uint16_t>(random());
        EXPECT_EQ(platform::hosted::crc16_after_zeros(start, count), table_crc(start, zeros.data(), count)) << count;
    }
    // Far past any buffer: 2^32 zeros are 2^16 runs of 2^16.
    uint16_t crc = 0x1234;
    for (int i = 0; i < 1 << 16; ++i) crc = platform::hosted::crc16_after_zeros(crc, 1 << 16);
    // This count needs more than 32 bits: cut to 32 it would be 0 and give back 0x1234 unchanged.
    EXPECT_EQ(platform::hosted::crc16_after_zeros(0x1234, uint64_t{1} << 32), crc);
}

}  // namespace
