// The start of the .COM program: DOS enters at offset 0x100 with CS, DS, ES
// and SS all at the PSP and SP near the top of the segment. The entry gives
// DOS back the memory above the segment (DOS hands a starting program all
// there is; the big tables are allocated there), clears the upper halves of
// ESP and EBP (the compiler's code addresses through them), zeroes the BSS
// and goes on in C++: heap, console, static constructors, the command line,
// main, and exit with main's result.
#include "platform/platform.h"

#include "command_line.h"
#include "dos_calls.h"
#include "dos_runtime.h"

asm(R"(
    .pushsection .startup, "ax", @progbits
    .globl _start
_start:
    cld
    # ES is the PSP, whose block shrinks to the one segment; with less
    # memory than that the call fails and changes nothing.
    movw $0x4A00, %ax
    movw $0x1000, %bx
    int $0x21
    movzwl %sp, %esp
    xorl %ebp, %ebp
    movl $__bss_start, %edi
    movl $__bss_end, %ecx
    subl %edi, %ecx
    xorl %eax, %eax
    rep stosb
    pushl %esp
    calll dos_start
    .popsection
)");

// The program's `main`, declared under its symbol so that it can be called.
int program_main(int argc, char** argv) asm("main");

extern "C" {
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();
// The entry pushes the argument: it takes it from the stack, whatever the
// other functions' convention.
[[noreturn, gnu::regparm(0)]] void dos_start(uint32_t initial_sp);
}

namespace {

constexpr uint16_t psp_environment = 0x2C;
constexpr uintptr_t psp_tail = 0x80;

// The program's path, which DOS 3 and later store after the environment's
// strings and a word count.
char program_name[81] = "PELVDOS";

void read_program_name() {
    const uint16_t env = *reinterpret_cast<const volatile uint16_t*>(psp_environment);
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
    const auto* tail = reinterpret_cast<const volatile unsigned char*>(psp_tail);
    char copy[dos::tail_max];
    size_t length = tail[0] < dos::tail_max ? tail[0] : dos::tail_max;
    for (size_t i = 0; i < length; ++i) copy[i] = static_cast<char>(tail[1 + i]);
    arguments[0] = program_name;
    const int count = dos::split_command_tail(copy, length, argument_bytes, sizeof argument_bytes, arguments + 1,
                                              dos::max_arguments);
    arguments[count + 1] = nullptr;
    platform::exit_process(program_main(count + 1, arguments));
}
