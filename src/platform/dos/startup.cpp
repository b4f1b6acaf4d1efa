// The start of the program: DOS enters at offset 0x100 with CS, DS and ES
// at the PSP and a first stack past the image (its MZ header says so; see
// cmake/pe_stub.cpp). The code stays
// in that segment; the data follow it in the image and get a segment of
// their own (see pelvdos.ld). The entry sizes the program's memory to the
// two (DOS hands a starting program all there is; the big tables are
// allocated above), points DS, ES and SS at the data with the stack at its
// top, clears the upper halves of ESP and EBP (the compiler's code
// addresses through them), zeroes the BSS and goes on in C++: heap,
// console, static constructors, the command line, main, and exit with
// main's result.
#include "platform/platform.h"

#include "command_line.h"
#include "dos_calls.h"
#include "dos_runtime.h"

asm(R"(
    .pushsection .startup, "ax", @progbits
    .globl _start
_start:
    cld
    # ES is the PSP, whose block becomes the code and the data's segment.
    movw $0x4A00, %ax
    movw $__program_paragraphs, %bx
    int $0x21
    jnc 1f
    # Less memory than that: said with DS still at the PSP, where the
    # message lies among the code.
    movw $0x4000, %ax
    movw $2, %bx
    movw $(_start_no_memory), %dx
    movw $(_start_no_memory_end - _start_no_memory), %cx
    int $0x21
    movw $0x4C01, %ax
    int $0x21
1:
    movw %cs, %dx
    movw %dx, %ax
    addw $__data_paragraphs, %ax
    movw %ax, %ds
    movw %ax, %es
    cli
    movw %ax, %ss
    movl $(__data_top - 4), %esp
    sti
    xorl %ebp, %ebp
    movl $__bss_start, %edi
    movl $__bss_end, %ecx
    subl %edi, %ecx
    xorl %eax, %eax
    rep stosb
    movw %dx, psp_segment
    pushl %esp
    calll dos_start
_start_no_memory:
    .ascii "Not enough memory\r\n"
_start_no_memory_end:
    .popsection
)");

// The program's `main`, declared under its symbol so that it can be called.
int program_main(int argc, char** argv) asm("main");

extern "C" {
// The PSP's segment, which is the code's; set by the entry.
uint16_t psp_segment;
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();
// The entry pushes the argument: it takes it from the stack, whatever the
// other functions' convention.
[[noreturn, gnu::regparm(0)]] void dos_start(uint32_t initial_sp);
}

namespace {

constexpr uint16_t psp_environment = 0x2C;
constexpr uint16_t psp_tail = 0x80;

// The program's path, which DOS 3 and later store after the environment's
// strings and a word count.
char program_name[81] = "PELVDOS";

void read_program_name() {
    const uint16_t env = dos::far_read16(psp_segment, psp_environment);
    if (env == 0) return;
    uint16_t at = 0;
    // The environment ends with an empty string; it is at most 32 KiB.
    while (at < 0x8000 && (dos::far_read8(env, at) != 0 || dos::far_read8(env, static_cast<uint16_t>(at + 1)) != 0))
        ++at;
    if (at >= 0x8000) return;
    at = static_cast<uint16_t>(at + 2);
    if (dos::far_read16(env, at) == 0) return;
    at = static_cast<uint16_t>(at + 2);
    size_t n = 0;
    for (char c; n + 1 < sizeof program_name && (c = static_cast<char>(dos::far_read8(env, at))) != '\0'; ++at)
        program_name[n++] = c;
    if (n > 0) program_name[n] = '\0';
}

char argument_bytes[dos::split_buffer_size];
char* arguments[dos::max_arguments + 2];

}  // namespace

extern "C" [[noreturn, gnu::regparm(0)]] void dos_start(uint32_t initial_sp) {
    if (!dos::heap_init(initial_sp)) {
        dos::write_error("Not enough memory\r\n");
        platform::exit_process(1);
    }
    dos::console_init();
    for (void (**init)() = __init_array_start; init != __init_array_end; ++init) (*init)();

    read_program_name();
    char copy[dos::tail_max];
    const uint8_t given = dos::far_read8(psp_segment, psp_tail);
    size_t length = given < dos::tail_max ? given : dos::tail_max;
    for (size_t i = 0; i < length; ++i)
        copy[i] = static_cast<char>(dos::far_read8(psp_segment, static_cast<uint16_t>(psp_tail + 1 + i)));
    arguments[0] = program_name;
    const int count = dos::split_command_tail(copy, length, argument_bytes, sizeof argument_bytes, arguments + 1,
                                              dos::max_arguments);
    arguments[count + 1] = nullptr;
    platform::exit_process(program_main(count + 1, arguments));
}
