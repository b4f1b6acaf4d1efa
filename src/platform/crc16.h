// CRC-16/XMODEM (polynomial 0x1021, most significant bit first) over a block
// of bytes, at the speed the machine allows: the same running value as
// feeding the bytes one by one through the core's table.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform.h"

namespace platform::hosted {

// The running CRC after `size` more bytes, from the running value `crc`.
// Picks the fastest method this processor has.
uint16_t crc16_block(uint16_t crc, const void* data, size_t size);

// Counts whole lines into both CRCs of a source list (see CrcPair): as they
// stand, with a CR before the LF where a line lacks one, and normalised.
// Each line ends in an LF, its only CR (if any) stands right before it, it
// has at most 252 characters before its line end and no Ctrl-Z, as the
// scan's fast path takes lines. `plain` tells that no line ends in a bare
// LF, holds a byte from 0x80 up or has a blank before its line end, so that
// the bytes are both forms already.
void crc16_count_lines(CrcPair& pair, const char* data, size_t size, bool plain);

// The methods themselves, for tests and the benchmark.
uint16_t crc16_slicing8(uint16_t crc, const void* data, size_t size);
bool crc16_clmul_supported();
uint16_t crc16_clmul(uint16_t crc, const void* data, size_t size);  // only where supported

}  // namespace platform::hosted
