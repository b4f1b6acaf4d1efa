/*
 * Checks dos::divide64, quotient and remainder together, against the host's own operators, then
 * pins its results for a divisor of zero and for a null remainder pointer.
 */
#include "divide64.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(Divide64, AgreesWithTheHostsDivision) {
    const uint64_t values[] = {0,
                               1,
                               2,
                               3,
                               7,
                               10,
                               0xFFFF,
                               0x10000,
                               0xFFFFFFFFu,
                               0x100000000ull,
                               0x123456789ABCDEFull,
                               0x7FFFFFFFFFFFFFFFull,
                               0x8000000000000000ull,
                               0xFFFFFFFFFFFFFFFEull,
                               0xFFFFFFFFFFFFFFFFull};
    // The list is crossed with itself, so the pairs include n < d, n == d and operands on both
    // sides of the 32-bit boundary.
    for (uint64_t n : values) {
        for (uint64_t d : values) {
            // The host's / and % are undefined for zero.
            if (d == 0) continue;
            uint64_t r = 0;
            EXPECT_EQ(dos::divide64(n, d, &r), n / d) << n << " / " << d;
            EXPECT_EQ(r, n % d) << n << " % " << d;
        }
    }
}

TEST(Divide64, ADivisorOfZeroGivesAllOnesAndTheDividend) {
    uint64_t r = 0;
    EXPECT_EQ(dos::divide64(42, 0, &r), ~uint64_t{0});
    EXPECT_EQ(r, 42u);
    // The remainder may be declined with a null pointer.
    EXPECT_EQ(dos::divide64(5, 3, nullptr), 1u);
}

}  // namespace
