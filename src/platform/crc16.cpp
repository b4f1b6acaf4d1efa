#include "crc16.h"

namespace platform::hosted {

uint16_t crc16_block(uint16_t crc, const void* data, size_t size) {
    // Below a few strides the set-up of the folding costs more than it saves.
    constexpr size_t clmul_from = 256;
    constexpr size_t wide_from = 1024;
    if (size >= wide_from && crc16_wide_clmul_supported()) return crc16_wide_clmul(crc, data, size);
    if (size >= clmul_from && crc16_clmul_supported()) return crc16_clmul(crc, data, size);
    return crc16_slicing8(crc, data, size);
}

}  // namespace platform::hosted

namespace platform {

// Both hosted layers take the block kernel.
uword crc16_update(uword crc, TextView bytes) {
    return hosted::crc16_block(static_cast<uint16_t>(crc & 0xFFFFu), bytes.data, bytes.size);
}

}  // namespace platform
