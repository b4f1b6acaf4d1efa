// Folding four 16-byte blocks to an instruction with the 512-bit
// carry-less multiply of AVX-512.
#include "crc16_kernels.h"

namespace platform::hosted {

#ifdef PELVAN_X86

using namespace crc_kernels;

// Lets these functions use the wide instructions while the rest of the file is built for the plain
// target; call them only once crc16_wide_clmul_supported() has returned true.
#define PELVAN_VPCLMUL __attribute__((target("vpclmulqdq,avx512f,avx512bw,pclmul,ssse3")))

namespace {

constexpr size_t wide_lanes = 16;
constexpr size_t wide_stride = wide_lanes * lane_bytes;  // 256 bytes

// Each 16-byte lane reversed, as load_block does.
struct alignas(64) WideReverse {
    unsigned char bytes[64];
};

constexpr WideReverse make_wide_reverse() {
    WideReverse r{};
    // The shuffle picks bytes within each 16-byte lane, so the indices start over per lane: i = 0
    // and i = 16 both give 15.
    for (unsigned i = 0; i < 64; ++i) r.bytes[i] = static_cast<unsigned char>(15 - i % 16);
    return r;
}

constexpr WideReverse wide_reverse = make_wide_reverse();

PELVAN_VPCLMUL inline __m512i load_wide(const unsigned char* p) {
    // The aligned load of the table relies on the alignas(64) of WideReverse; the data may lie at
    // any address.
    return _mm512_shuffle_epi8(_mm512_loadu_si512(p), _mm512_load_si512(wide_reverse.bytes));
}

// In each lane the low halves are multiplied (0x00) and the high halves (0x11); their XOR has the
// same remainder as the lane moved on by the distance in k.
PELVAN_VPCLMUL inline __m512i fold_wide(__m512i x, __m512i k) {
    return _mm512_xor_si512(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11));
}

}  // namespace

bool crc16_wide_clmul_supported() {
    static const bool supported = crc16_clmul_supported() && __builtin_cpu_supports("vpclmulqdq") &&
                                  __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return supported;
}

PELVAN_VPCLMUL uint16_t crc16_wide_clmul(uint16_t crc, const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    if (size < 4 * wide_stride) return crc16_clmul(crc, data, size);

    __m512i x[4];
    for (unsigned i = 0; i < 4; ++i) x[i] = load_wide(p + 64 * i);
    // Reversed, the message's first byte is the top byte of lane 0, so a crc of 0x1234 puts 0x12
    // on byte 0 and 0x34 on byte 1.
    x[0] = _mm512_xor_si512(x[0], _mm512_inserti32x4(_mm512_setzero_si512(),
                                                      _mm_set_epi64x(static_cast<long long>(uint64_t{crc} << 48), 0), 0));
    p += wide_stride;
    size -= wide_stride;

    // A stride is 2048 bits; the high half of a lane stands 64 bits further up, hence 2112.
    constexpr uint64_t low = x_pow_mod(wide_stride * 8), high = x_pow_mod(wide_stride * 8 + 64);
    const __m512i by_stride = _mm512_set_epi64(static_cast<long long>(high), static_cast<long long>(low),
                                               static_cast<long long>(high), static_cast<long long>(low),
                                               static_cast<long long>(high), static_cast<long long>(low),
                                               static_cast<long long>(high), static_cast<long long>(low));
    for (; size >= wide_stride; size -= wide_stride, p += wide_stride)
        for (unsigned i = 0; i < 4; ++i) x[i] = _mm512_xor_si512(fold_wide(x[i], by_stride), load_wide(p + 64 * i));

    // The 16 blocks in their order, folded into one as the narrow method does.
    alignas(64) __m128i blocks[wide_lanes];
    // Register i fills blocks 4i to 4i + 3, which keeps message order; the last fold depends on
    // it.
    for (unsigned i = 0; i < 4; ++i) _mm512_store_si512(reinterpret_cast<__m512i*>(blocks + 4 * i), x[i]);
    return fold_in_order(blocks, wide_lanes, p, size);
}

#else

bool crc16_wide_clmul_supported() { return false; }
uint16_t crc16_wide_clmul(uint16_t crc, const void* data, size_t size) { return crc16_slicing8(crc, data, size); }

#endif

}  // namespace platform::hosted
