// CRC-16/XMODEM (polynomial 0x1021, most significant bit first) over a block
// of bytes, at the speed the machine allows: the same running value as
// feeding the bytes one by one through the core's table.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace platform::hosted {

// The running CRC after `size` more bytes, from the running value `crc`.
// Picks the fastest method this processor has.
uint16_t crc16_block(uint16_t crc, const void* data, size_t size);

// The methods themselves, for tests and the benchmark.
uint16_t crc16_slicing8(uint16_t crc, const void* data, size_t size);
bool crc16_clmul_supported();
uint16_t crc16_clmul(uint16_t crc, const void* data, size_t size);  // only where supported

}  // namespace platform::hosted
