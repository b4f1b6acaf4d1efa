// Big tables on the hosted builds: plain heap memory, which has room for
// them there.
#include <cstring>
#include <new>

#include "platform.h"

namespace platform {

struct BigBlock {
    unsigned char bytes[1];
};

BigBlock* big_allocate(uint32_t bytes) {
    // One byte at least, so that an empty table is a block too.
    return reinterpret_cast<BigBlock*>(new (std::nothrow) unsigned char[bytes > 0 ? bytes : 1]);
}

void big_free(BigBlock* block) { delete[] reinterpret_cast<unsigned char*>(block); }

void* big_address(BigBlock* block) { return block; }

void big_read(const BigBlock* block, uint32_t offset, void* to, uint16_t bytes) {
    std::memcpy(to, reinterpret_cast<const unsigned char*>(block) + offset, bytes);
}

uint16_t big_find(const BigBlock* block, uint32_t offset, uint16_t bytes, uint8_t byte) {
    const auto* from = reinterpret_cast<const unsigned char*>(block) + offset;
    const void* at = std::memchr(from, byte, bytes);
    return at == nullptr ? bytes : static_cast<uint16_t>(static_cast<const unsigned char*>(at) - from);
}

void big_write(BigBlock* block, uint32_t offset, const void* from, uint16_t bytes) {
    std::memcpy(reinterpret_cast<unsigned char*>(block) + offset, from, bytes);
}

}  // namespace platform
