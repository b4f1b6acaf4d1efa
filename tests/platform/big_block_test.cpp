/*
 * Checks the platform's big blocks, which are allocated, written, read and searched by offset and
 * freed by the test that allocated them, with sizes past 64 KiB and down to zero.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/platform.h"

namespace {

TEST(BigBlock, WhatIsWrittenAnywhereInTheBlockReadsBack) {
    constexpr uint32_t size = 300000;  // past 64 KiB, as the DOS tables go
    platform::BigBlock* block = platform::big_allocate(size);
    ASSERT_NE(block, nullptr);
    std::vector<unsigned char> piece(40000);
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<unsigned char>(i * 7 + 1);
    // The four stretches don't overlap, and reading starts only after all are written, so a write
    // landing in another stretch would show. From 65531 a piece crosses 65536 after 5 bytes.
    for (uint32_t at : {0u, 65531u, 131075u, size - 40000})
        platform::big_write(block, at, piece.data(), static_cast<uint16_t>(piece.size()));
    for (uint32_t at : {0u, 65531u, 131075u, size - 40000}) {
        std::vector<unsigned char> back(piece.size());
        platform::big_read(block, at, back.data(), static_cast<uint16_t>(back.size()));
        EXPECT_EQ(back, piece) << "at " << at;
    }
    platform::big_free(block);
}

TEST(BigBlock, FindsAByteWithinTheStretchOnly) {
    platform::BigBlock* block = platform::big_allocate(70000);
    ASSERT_NE(block, nullptr);
    std::vector<unsigned char> zeros(35000, 0);
    // Two writes, as 70000 doesn't fit the 16-bit length.
    platform::big_write(block, 0, zeros.data(), 35000);
    platform::big_write(block, 35000, zeros.data(), 35000);
    const unsigned char mark = 7;
    platform::big_write(block, 66000, &mark, 1);
    // The result counts from the start of the stretch: 66000 - 40000 = 26000. A byte not found
    // gives the stretch's length.
    EXPECT_EQ(platform::big_find(block, 40000, 30000, 7), 26000);
    EXPECT_EQ(platform::big_find(block, 40000, 26000, 7), 26000);  // just past the stretch: not found
    EXPECT_EQ(platform::big_find(block, 66000, 1, 7), 0);
    EXPECT_EQ(platform::big_find(block, 0, 0, 7), 0);
    platform::big_free(block);
}

TEST(BigBlock, AnEmptyTableIsABlockToo) {
    platform::BigBlock* block = platform::big_allocate(0);
    EXPECT_NE(block, nullptr);
    platform::big_free(block);
}

}  // namespace
