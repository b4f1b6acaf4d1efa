// Unsigned 64-bit division by shift and subtract, for the compiler's
// division helpers on a machine whose largest divide is 32 by 32 bits. Pure,
// so that it is tested on the host.
#pragma once

#include <stdint.h>

namespace dos {

// The quotient; the remainder to `remainder` unless it is null. A zero
// divisor gives an all-ones quotient and the dividend as remainder.
constexpr uint64_t divide64(uint64_t n, uint64_t d, uint64_t* remainder) {
    if (d == 0) {
        if (remainder) *remainder = n;
        return ~uint64_t{0};
    }
    uint64_t q = 0;
    uint64_t r = 0;
    for (int bit = 63; bit >= 0; --bit) {
        const bool carry = (r >> 63) != 0;  // r can hold up to 2d - 1 before the subtraction
        r = (r << 1) | ((n >> bit) & 1);
        if (carry || r >= d) {
            r -= d;
            q |= uint64_t{1} << bit;
        }
    }
    if (remainder) *remainder = r;
    return q;
}

}  // namespace dos
