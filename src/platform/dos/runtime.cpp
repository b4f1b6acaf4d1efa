// What the compiler's code expects from a C and C++ runtime, for a program
// with no library at all, and the program's memory and exit.
#include <new>

#include "platform/platform.h"

#include "divide64.h"
#include "dos_calls.h"
#include "dos_runtime.h"

extern "C" {

// The end of the image (code, data and BSS), from the linker script.
extern char _end[];

void* memcpy(void* to, const void* from, size_t n) {
    auto* d = static_cast<unsigned char*>(to);
    const auto* s = static_cast<const unsigned char*>(from);
    while (n--) *d++ = *s++;
    return to;
}

void* memmove(void* to, const void* from, size_t n) {
    auto* d = static_cast<unsigned char*>(to);
    const auto* s = static_cast<const unsigned char*>(from);
    if (d < s) {
        while (n--) *d++ = *s++;
    } else {
        while (n--) d[n] = s[n];
    }
    return to;
}

void* memset(void* to, int value, size_t n) {
    auto* d = static_cast<unsigned char*>(to);
    while (n--) *d++ = static_cast<unsigned char>(value);
    return to;
}

int memcmp(const void* a, const void* b, size_t n) {
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    for (; n > 0; --n, ++x, ++y)
        if (*x != *y) return *x < *y ? -1 : 1;
    return 0;
}

size_t strlen(const char* s) {
    size_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

// Destructors of statics never need to run: the process simply ends.
void* __dso_handle = nullptr;
int __cxa_atexit(void (*)(void*), void*, void*) { return 0; }

[[noreturn]] void __cxa_pure_virtual() {
    dos::write_error("Pure virtual call\r\n");
    platform::exit_process(1);
}

// 64-bit division.
uint64_t __udivmoddi4(uint64_t n, uint64_t d, uint64_t* remainder) { return dos::divide64(n, d, remainder); }

uint64_t __udivdi3(uint64_t n, uint64_t d) { return __udivmoddi4(n, d, nullptr); }

uint64_t __umoddi3(uint64_t n, uint64_t d) {
    uint64_t r;
    __udivmoddi4(n, d, &r);
    return r;
}

int64_t __divdi3(int64_t n, int64_t d) {
    const bool negative = (n < 0) != (d < 0);
    const uint64_t q = __udivmoddi4(n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n),
                                    d < 0 ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d), nullptr);
    return static_cast<int64_t>(negative ? 0 - q : q);
}

int64_t __moddi3(int64_t n, int64_t d) {
    uint64_t r;
    __udivmoddi4(n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n),
                 d < 0 ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d), &r);
    return static_cast<int64_t>(n < 0 ? 0 - r : r);
}

}  // extern "C"

namespace {

// Room the stack keeps below its start. The deepest call chain measured
// (a line logged while diffs are applied) takes some 5 KiB; the rest is
// left for interrupt handlers, which run on the program's stack.
constexpr uint32_t stack_reserve = 6 * 1024;

uintptr_t heap_next = 0;
uintptr_t heap_limit = 0;

}  // namespace

namespace dos {

bool heap_init(uint32_t initial_sp) {
    heap_next = (reinterpret_cast<uintptr_t>(_end) + 3) & ~uintptr_t{3};
    if (initial_sp < stack_reserve || initial_sp - stack_reserve < heap_next) return false;
    heap_limit = initial_sp - stack_reserve;
    return true;
}

}  // namespace dos

namespace platform {

void* allocate(size_t size) {
    const size_t rounded = (size + 3) & ~size_t{3};
    if (rounded < size || rounded > heap_limit - heap_next) return nullptr;
    void* block = reinterpret_cast<void*>(heap_next);
    heap_next += rounded;
    return block;
}

void exit_process(int status) {
    dos::flush_streams();
    dos::discard_open_outputs();
    dos::close_open_files();
    dos::before_exit();
    dos::Regs r;
    r.ax = static_cast<uint16_t>(0x4C00 | (status & 0xFF));
    dos::int21(r);
    __builtin_unreachable();
}

}  // namespace platform

// Nothing in the program frees memory; these keep any use of new and delete
// on the list-node heap.
void* operator new(size_t size) {
    void* block = platform::allocate(size);
    if (block == nullptr) {
        dos::write_error("Error, out of memory\r\n");
        platform::exit_process(1);
    }
    return block;
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void*) noexcept {}
void operator delete[](void*) noexcept {}
void operator delete(void*, size_t) noexcept {}
void operator delete[](void*, size_t) noexcept {}
