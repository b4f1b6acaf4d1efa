#include <sys/mman.h>
#include <sys/utsname.h>

#include <cstddef>
#include <cstdlib>
#include <string>

#include "platform.h"

namespace platform {

TextView mode_name() {
    static std::string name;
    if (name.empty()) {
        utsname system{};
        name = (::uname(&system) == 0) ? system.sysname : "POSIX";
        name += ' ';
        name += std::to_string(sizeof(void*) * 8);
        name += " bit";
    }
    return TextView(name.data(), name.size());
}

namespace {

// Room of 512 KiB or more (for the include lists of a control file of
// many thousands of entries) in whole huge pages of 2 MiB where the system
// gives them: one fault and one page clearing for each, where pages of
// 4 KiB cost a fault each, the largest part of what such a list cost.
// Mapped, so that a huge page never touched costs no memory (one touched
// counts whole).
constexpr size_t huge_page = size_t{2} << 20;
constexpr size_t huge_least = size_t{512} << 10;

void* allocate_huge(size_t size) {
    const size_t rounded = (size + huge_page - 1) / huge_page * huge_page;
    void* mapped = ::mmap(nullptr, rounded + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    // Aligned to a huge page, the rest given back.
    const auto start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (start + huge_page - 1) / huge_page * huge_page;
    if (aligned > start) ::munmap(mapped, aligned - start);
    ::munmap(reinterpret_cast<void*>(aligned + rounded), start + huge_page - aligned);
#ifdef MADV_HUGEPAGE
    ::madvise(reinterpret_cast<void*>(aligned), rounded, MADV_HUGEPAGE);  // only a hint: it may be refused
#endif
    return reinterpret_cast<void*>(aligned);
}

}  // namespace

void* allocate(size_t size) {
    if (size >= huge_least) return allocate_huge(size);
    // Nodes live until the process ends; keeping them reachable from here
    // tells leak checkers so.
    struct Block {
        Block* next;
        alignas(std::max_align_t) unsigned char bytes[1];
    };
    static Block* blocks = nullptr;
    void* memory = std::malloc(offsetof(Block, bytes) + size);
    if (memory == nullptr) return nullptr;
    auto* block = static_cast<Block*>(memory);
    block->next = blocks;
    blocks = block;
    return block->bytes;
}

}  // namespace platform
