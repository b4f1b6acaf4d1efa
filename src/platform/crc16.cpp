#include "crc16.h"

#include "kernel_set.h"

namespace platform::hosted {

namespace {

using CrcFunction = uint16_t (*)(uint16_t, const void*, size_t);

struct Fold {
    CrcFunction crc;
    const char* name;
};

// The widest fold of the kernel set in force; the plain method where the set has none.
Fold widest_fold() {
    if (kernels_include(KernelSet::avx512) && crc16_wide_clmul_supported()) return {crc16_wide_clmul, "wide-clmul"};
    if (kernels_include(KernelSet::avx2) && crc16_clmul256_supported()) return {crc16_clmul256, "clmul256"};
    if (kernels_include(KernelSet::sse42) && crc16_clmul_supported()) return {crc16_clmul, "clmul"};
    return {crc16_slicing8, "slicing8"};
}

}  // namespace

uint16_t crc16_block(uint16_t crc, const void* data, size_t size) {
    // Below a few strides the set-up of the folding costs more than it
    // saves; each fold hands what is too short for it to the narrower one.
    constexpr size_t fold_from = 256;
    static const CrcFunction fold = widest_fold().crc;
    return size >= fold_from ? fold(crc, data, size) : crc16_slicing8(crc, data, size);
}

const char* crc16_fold_name() { return widest_fold().name; }

}  // namespace platform::hosted

namespace platform {

// Both hosted layers take the block kernel.
uword crc16_update(uword crc, TextView bytes) {
    return hosted::crc16_block(static_cast<uint16_t>(crc & 0xFFFFu), bytes.data, bytes.size);
}

}  // namespace platform
