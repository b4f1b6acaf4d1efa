// The BIOS and DOS software interrupts and far memory access, for code that
// g++ compiles with -m16: 32-bit registers and offsets inside the data's
// segment, which DS, ES and SS point at (CS holds the code's). Every helper
// leaves the segment registers as it found them, because the compiler
// assumes ES = DS.
#pragma once

#include <stdint.h>

namespace dos {

struct Regs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0;
};

// Pointers into the program's own segment as DOS wants them (DS:DX etc.).
inline uint16_t offset_of(const void* p) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)); }

// The DOS error code of the last call that failed (see failure_reason).
extern uint16_t last_error;

// DOS function call; true when the carry flag reports an error (AX then holds
// the DOS error code, which last_error keeps too).
inline bool int21(Regs& r) {
    uint32_t ax = r.ax, bx = r.bx, cx = r.cx, dx = r.dx, si = r.si, di = r.di;
    bool carry;
    asm volatile("int $0x21"
                 : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), "+S"(si), "+D"(di), "=@ccc"(carry)
                 :
                 : "memory");
    r.ax = static_cast<uint16_t>(ax);
    r.bx = static_cast<uint16_t>(bx);
    r.cx = static_cast<uint16_t>(cx);
    r.dx = static_cast<uint16_t>(dx);
    r.si = static_cast<uint16_t>(si);
    r.di = static_cast<uint16_t>(di);
    if (carry) last_error = r.ax;
    return carry;
}

// BIOS video service. Some BIOSes lose BP in the scroll functions, so it is
// saved around the call.
inline void int10(Regs& r) {
    uint32_t ax = r.ax, bx = r.bx, cx = r.cx, dx = r.dx;
    asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp"
                 : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx)
                 :
                 : "si", "di", "memory", "cc");
    r.ax = static_cast<uint16_t>(ax);
    r.bx = static_cast<uint16_t>(bx);
    r.cx = static_cast<uint16_t>(cx);
    r.dx = static_cast<uint16_t>(dx);
}

inline uint8_t far_read8(uint16_t segment, uint16_t offset) {
    uint8_t value;
    asm volatile("pushw %%es\n\tmovw %1, %%es\n\tmovb %%es:(%2), %0\n\tpopw %%es"
                 : "=q"(value)
                 : "r"(segment), "b"(static_cast<uint32_t>(offset))
                 : "memory");
    return value;
}

inline uint16_t far_read16(uint16_t segment, uint16_t offset) {
    uint16_t value;
    asm volatile("pushw %%es\n\tmovw %1, %%es\n\tmovw %%es:(%2), %0\n\tpopw %%es"
                 : "=r"(value)
                 : "r"(segment), "b"(static_cast<uint32_t>(offset))
                 : "memory");
    return value;
}

inline void far_write16(uint16_t segment, uint16_t offset, uint16_t value) {
    asm volatile("pushw %%es\n\tmovw %0, %%es\n\tmovw %2, %%es:(%1)\n\tpopw %%es"
                 :
                 : "r"(segment), "b"(static_cast<uint32_t>(offset)), "r"(value)
                 : "memory");
}

}  // namespace dos
