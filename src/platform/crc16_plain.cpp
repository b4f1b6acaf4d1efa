// The table method, for any processor: eight bytes a turn.
#include "crc16_kernels.h"

namespace platform::hosted {

namespace {

using crc_kernels::poly;

// Table k: the CRC of byte v followed by k zero bytes, so that eight bytes
// cost eight independent look-ups. Table 0 is the classic byte table.
struct SliceTables {
    uint16_t t[8][256];
};

constexpr SliceTables make_tables() {
    SliceTables s{};
    for (unsigned v = 0; v < 256; ++v) {
        uint32_t reg = v << 8;
        for (int bit = 0; bit < 8; ++bit) reg = (reg & 0x8000u) ? ((reg << 1) ^ poly) : (reg << 1);
        s.t[0][v] = static_cast<uint16_t>(reg);
    }
    for (int k = 1; k < 8; ++k)
        for (unsigned v = 0; v < 256; ++v) {
            const uint16_t prev = s.t[k - 1][v];
            s.t[k][v] = static_cast<uint16_t>((prev << 8) ^ s.t[0][prev >> 8]);
        }
    return s;
}

constexpr SliceTables tables = make_tables();

// a * b mod P, for a and b of at most 16 bits.
constexpr uint16_t multiply_mod(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    for (int bit = 15; bit >= 0; --bit) {
        product <<= 1;
        if (product & 0x10000u) product ^= poly;
        if ((b >> bit) & 1u) product ^= a;
    }
    return static_cast<uint16_t>(product);
}

// Entry k: x^(8 * 2^k) mod P, what 2^k zero bytes multiply the running value by.
struct ZeroPowers {
    uint16_t of[64];
};

constexpr ZeroPowers make_zero_powers() {
    ZeroPowers z{};
    z.of[0] = 0x0100;  // x^8
    for (int k = 1; k < 64; ++k) z.of[k] = multiply_mod(z.of[k - 1], z.of[k - 1]);
    return z;
}

constexpr ZeroPowers zero_powers = make_zero_powers();

}  // namespace

// The running value after `count` zero bytes is crc * x^(8 count) mod P.
uint16_t crc16_after_zeros(uint16_t crc, uint64_t count) {
    uint16_t result = crc;
    for (int k = 0; count != 0; ++k, count >>= 1)
        if (count & 1u) result = multiply_mod(result, zero_powers.of[k]);
    return result;
}

uint16_t crc16_slicing8(uint16_t crc, const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    const auto& t = tables.t;
    for (; size >= 8; size -= 8, p += 8) {
        crc = static_cast<uint16_t>(t[7][(crc >> 8) ^ p[0]] ^ t[6][(crc & 0xFFu) ^ p[1]] ^ t[5][p[2]] ^ t[4][p[3]] ^
                                    t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
    }
    for (; size > 0; --size, ++p) crc = static_cast<uint16_t>(t[0][(crc >> 8) ^ *p] ^ (crc << 8));
    return crc;
}

}  // namespace platform::hosted
