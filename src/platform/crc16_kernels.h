// What the CRC's methods share, one file a method (crc16_plain.cpp,
// crc16_clmul.cpp, crc16_avx512.cpp): the polynomial and the folding of
// 16-byte blocks by carry-less multiplies. Only the CRC's own files include it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "crc16.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PELVAN_X86 1
#endif

namespace platform::hosted::crc_kernels {

constexpr uint32_t poly = 0x11021;  // x^16 + x^12 + x^5 + 1

#ifdef PELVAN_X86

// x^d mod P: multiplying a 64-bit half by it moves that half d bits on.
constexpr uint64_t x_pow_mod(unsigned d) {
    uint32_t r = 1;
    for (unsigned i = 0; i < d; ++i) {
        r <<= 1;
        if (r & 0x10000u) r ^= poly;
    }
    return r;
}

constexpr unsigned lanes = 8;  // enough blocks in flight to cover the multiply's latency
constexpr size_t lane_bytes = 16;
constexpr size_t stride = lanes * lane_bytes;

#define PELVAN_CLMUL __attribute__((target("pclmul,ssse3")))

// A 16-byte block as one 128-bit polynomial, first byte highest.
PELVAN_CLMUL inline __m128i load_block(const unsigned char* p) {
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

// x * x^d, kept congruent modulo P in 128 bits; `k` holds x^d mod P in its
// low half and x^(d+64) mod P in its high half.
PELVAN_CLMUL inline __m128i fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// Taken at compile time: worked out per call, they cost more than folding
// a few kilobytes.
template <unsigned D>
PELVAN_CLMUL inline __m128i constants() {
    constexpr uint64_t low = x_pow_mod(D), high = x_pow_mod(D + 64);
    return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}

// The blocks in flight, in the message's order, folded into one; then the
// whole blocks left, and what is left after them (a 128-bit polynomial
// congruent to the message so far, and fewer than 16 bytes) through the tables.
PELVAN_CLMUL inline uint16_t fold_in_order(const __m128i* blocks, size_t count, const unsigned char* p, size_t size) {
    const __m128i by_block = constants<lane_bytes * 8>();
    __m128i acc = blocks[0];
    for (size_t i = 1; i < count; ++i) acc = _mm_xor_si128(fold(acc, by_block), blocks[i]);
    for (; size >= lane_bytes; size -= lane_bytes, p += lane_bytes)
        acc = _mm_xor_si128(fold(acc, by_block), load_block(p));
    alignas(16) unsigned char folded[lane_bytes];
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    _mm_store_si128(reinterpret_cast<__m128i*>(folded), _mm_shuffle_epi8(acc, reverse));
    return crc16_slicing8(crc16_slicing8(0, folded, sizeof folded), p, size);
}

#endif

}  // namespace platform::hosted::crc_kernels
