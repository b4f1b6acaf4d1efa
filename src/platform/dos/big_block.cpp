// Big tables on DOS: memory blocks that DOS allocates above the program's
// code and data segments, reached by far copies through FS and ES (the program needs a
// 386 anyway). A block is known by its segment alone, which the handle holds.
#include "platform/platform.h"

#include "dos_runtime.h"

uint16_t dos::segment_of(const platform::BigBlock* block) {
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(block));
}

namespace {

constexpr uint32_t largest_block = 0xFFFF0;  // paragraphs counted in 16 bits
// Copied in pieces small enough that offset and size stay within 16 bits.
constexpr uint16_t piece = 0x8000;

using dos::segment_of;

// The far address of `offset` in the block: its segment and an offset
// below 16 there.
uint16_t far_segment(const platform::BigBlock* block, uint32_t offset) {
    return static_cast<uint16_t>(segment_of(block) + (offset >> 4));
}

void far_to_near(uint16_t segment, uint32_t from, void* to, uint32_t bytes) {
    uint32_t dwords = bytes >> 2, rest = bytes & 3;
    auto destination = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(to));
    asm volatile(
        "movw %w[segment], %%fs\n\t"
        "rep movsl %%fs:(%%esi), %%es:(%%edi)\n\t"
        "movl %[rest], %%ecx\n\t"
        "rep movsb %%fs:(%%esi), %%es:(%%edi)"
        : "+S"(from), "+D"(destination), "+c"(dwords)
        : [segment] "r"(segment), [rest] "r"(rest)
        : "memory");
}

void near_to_far(const void* from, uint16_t segment, uint32_t to, uint32_t bytes) {
    uint32_t dwords = bytes >> 2, rest = bytes & 3;
    auto source = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(from));
    // ES is the compiler's own (equal to DS) everywhere else: set back at once.
    asm volatile(
        "pushw %%es\n\t"
        "movw %w[segment], %%es\n\t"
        "rep movsl (%%esi), %%es:(%%edi)\n\t"
        "movl %[rest], %%ecx\n\t"
        "rep movsb (%%esi), %%es:(%%edi)\n\t"
        "popw %%es"
        : "+S"(source), "+D"(to), "+c"(dwords)
        : [segment] "r"(segment), [rest] "r"(rest)
        : "memory");
}

}  // namespace

namespace platform {

BigBlock* big_allocate(uint32_t bytes) {
    if (bytes > largest_block) return nullptr;
    uint32_t ax = 0x4800, bx = bytes == 0 ? 1 : (bytes + 15) >> 4;
    bool failed;
    asm volatile("int $0x21" : "+a"(ax), "+b"(bx), "=@ccc"(failed) : : "memory");
    if (failed || static_cast<uint16_t>(ax) == 0) return nullptr;
    return reinterpret_cast<BigBlock*>(static_cast<uintptr_t>(static_cast<uint16_t>(ax)));
}

void big_free(BigBlock* block) {
    if (block == nullptr) return;
    uint32_t ax = 0x4900;
    const uint16_t segment = segment_of(block);
    asm volatile(
        "pushw %%es\n\t"
        "movw %w[segment], %%es\n\t"
        "int $0x21\n\t"
        "popw %%es"
        : "+a"(ax)
        : [segment] "r"(segment)
        : "cc", "memory");
}

void* big_address(BigBlock*) { return nullptr; }

void big_read(const BigBlock* block, uint32_t offset, void* to, uint16_t bytes) {
    auto* into = static_cast<unsigned char*>(to);
    while (bytes > 0) {
        const uint16_t now = bytes < piece ? bytes : piece;
        far_to_near(far_segment(block, offset), offset & 15, into, now);
        offset += now, into += now, bytes = static_cast<uint16_t>(bytes - now);
    }
}

// A string search with ES at the block, set back at once (the compiler's ES
// is DS), in pieces as the copies go, so that no offset passes 64 KiB.
uint16_t big_find(const BigBlock* block, uint32_t offset, uint16_t bytes, uint8_t byte) {
    uint16_t done = 0;
    while (done < bytes) {
        const uint16_t now = static_cast<uint16_t>(bytes - done) < piece ? static_cast<uint16_t>(bytes - done) : piece;
        uint32_t at = (offset + done) & 15, left = now, ax = byte;
        bool found;
        asm volatile(
            "pushw %%es\n\t"
            "movw %w[segment], %%es\n\t"
            "repne scasb %%es:(%%edi)\n\t"
            "popw %%es"
            : "+D"(at), "+c"(left), "=@ccz"(found)
            : [segment] "r"(far_segment(block, offset + done)), "a"(ax)
            : "memory");
        if (found) return static_cast<uint16_t>(done + now - left - 1);
        done = static_cast<uint16_t>(done + now);
    }
    return bytes;
}

void big_write(BigBlock* block, uint32_t offset, const void* from, uint16_t bytes) {
    const auto* out = static_cast<const unsigned char*>(from);
    while (bytes > 0) {
        const uint16_t now = bytes < piece ? bytes : piece;
        near_to_far(out, far_segment(block, offset), offset & 15, now);
        offset += now, out += now, bytes = static_cast<uint16_t>(bytes - now);
    }
}

}  // namespace platform
