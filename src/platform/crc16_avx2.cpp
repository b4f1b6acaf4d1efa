// Folding two 16-byte blocks to an instruction with the 256-bit carry-less
// multiply, where the processor has it beside AVX2 but may lack AVX-512.
#include "crc16_kernels.h"

namespace platform::hosted {

#ifdef PELVAN_X86

using namespace crc_kernels;

#define PELVAN_VPCLMUL256 __attribute__((target("vpclmulqdq,avx2,pclmul,ssse3")))

namespace {

constexpr size_t pair_registers = 8;  // 16 blocks in flight, as the 512-bit method has
constexpr size_t pair_lanes = 2 * pair_registers;
constexpr size_t pair_stride = pair_lanes * lane_bytes;  // 256 bytes

// Each 16-byte lane reversed, as load_block does.
PELVAN_VPCLMUL256 inline __m256i load_pair(const unsigned char* p) {
    const __m256i reverse = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,  //
                                             15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), reverse);
}

PELVAN_VPCLMUL256 inline __m256i fold_pair(__m256i x, __m256i k) {
    return _mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00), _mm256_clmulepi64_epi128(x, k, 0x11));
}

}  // namespace

bool crc16_clmul256_supported() {
    static const bool supported =
        crc16_clmul_supported() && __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx2");
    return supported;
}

PELVAN_VPCLMUL256 uint16_t crc16_clmul256(uint16_t crc, const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    if (size < 4 * pair_stride) return crc16_clmul(crc, data, size);

    __m256i x[pair_registers];
    for (unsigned i = 0; i < pair_registers; ++i) x[i] = load_pair(p + 32 * i);
    // The running value joins the message as its first 16 bits.
    x[0] = _mm256_xor_si256(x[0], _mm256_set_epi64x(0, 0, static_cast<long long>(uint64_t{crc} << 48), 0));
    p += pair_stride;
    size -= pair_stride;

    constexpr uint64_t low = x_pow_mod(pair_stride * 8), high = x_pow_mod(pair_stride * 8 + 64);
    const __m256i by_stride = _mm256_set_epi64x(static_cast<long long>(high), static_cast<long long>(low),
                                                static_cast<long long>(high), static_cast<long long>(low));
    for (; size >= pair_stride; size -= pair_stride, p += pair_stride)
        for (unsigned i = 0; i < pair_registers; ++i)
            x[i] = _mm256_xor_si256(fold_pair(x[i], by_stride), load_pair(p + 32 * i));

    alignas(32) __m128i blocks[pair_lanes];
    for (unsigned i = 0; i < pair_registers; ++i) _mm256_store_si256(reinterpret_cast<__m256i*>(blocks + 2 * i), x[i]);
    return fold_in_order(blocks, pair_lanes, p, size);
}

#else

bool crc16_clmul256_supported() { return false; }
uint16_t crc16_clmul256(uint16_t crc, const void* data, size_t size) { return crc16_slicing8(crc, data, size); }

#endif

}  // namespace platform::hosted
