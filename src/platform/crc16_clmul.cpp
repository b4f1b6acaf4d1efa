// Folding 16-byte blocks by the 128-bit carry-less multiply.
#include "crc16_kernels.h"

namespace platform::hosted {

#ifdef PELVAN_X86

using namespace crc_kernels;

bool crc16_clmul_supported() {
    // Both are needed: pclmul for the multiply, ssse3 for the byte shuffle. The wider methods ask
    // here too, since they hand short data to this one.
    static const bool supported = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
    return supported;
}

PELVAN_CLMUL uint16_t crc16_clmul(uint16_t crc, const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    // The first load takes a whole stride, so shorter data must not reach it.
    if (size < stride) return crc16_slicing8(crc, data, size);

    // The running value joins the message as its first 16 bits.
    __m128i x[lanes];
    for (unsigned i = 0; i < lanes; ++i) x[i] = load_block(p + i * lane_bytes);
    x[0] = _mm_xor_si128(x[0], _mm_set_epi64x(static_cast<long long>(uint64_t{crc} << 48), 0));
    p += stride;
    size -= stride;

    const __m128i by_stride = constants<stride * 8>();
    // Each lane moves on by one stride and takes in the block now at its place; under a stride is
    // left for fold_in_order.
    for (; size >= stride; size -= stride, p += stride)
        for (unsigned i = 0; i < lanes; ++i) x[i] = _mm_xor_si128(fold(x[i], by_stride), load_block(p + i * lane_bytes));

    return fold_in_order(x, lanes, p, size);
}

#else

bool crc16_clmul_supported() { return false; }
uint16_t crc16_clmul(uint16_t crc, const void* data, size_t size) { return crc16_slicing8(crc, data, size); }

#endif

}  // namespace platform::hosted
