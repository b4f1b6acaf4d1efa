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

void* allocate(size_t size) {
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
