/* An image with its code and its data in segments of their own: the code
   at offset 0x100 of the PSP's segment, laid out as a .COM is, and the
   data (read-only data, data, BSS, heap and stack) in a segment of up to
   64 KiB that starts where the code ends, which the start-up points DS, ES
   and SS at.
   The data's offsets start at 0x10, so that no object has the address 0;
   they overlap the code's, which the link is told (--no-check-sections).
   Linked as ELF and copied out as a flat binary, which the build makes an
   MZ program (cmake/pe_stub.cpp) under the name pelvdos.com. */
OUTPUT_FORMAT(elf32-i386)
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.startup))
        *(.text .text.*)
    }
    __data_load = ALIGN(16);

    . = 0x10;
    .data : AT(__data_load) ALIGN(16) {
        *(.rodata .rodata.*)
        *(.data.rel.ro .data.rel.ro.*)
        . = ALIGN(4);
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array .ctors))
        __init_array_end = .;
        *(.data .data.*)
    }
    /* Paragraphs from the PSP's segment to the data's (the data's start is
       a whole paragraph in both). */
    __data_paragraphs = (LOADADDR(.data) - ADDR(.data)) >> 4;
    .bss (NOLOAD) : ALIGN(4) {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    }
    _end = .;
    /* The data's segment ends above the heap (4 KiB at least: a chain of two
       diffs and the names the run keeps; the include entries and the diff's
       tables live above the program) and a stack of 6 KiB: no more memory
       than that is kept from the big blocks. */
    __data_top = ALIGN(_end + 0x1000 + 0x1800, 16);
    __program_paragraphs = __data_paragraphs + (__data_top >> 4);

    /DISCARD/ : {
        *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.debug*)
        *(.got .got.plt .igot.plt .iplt .rel.*)
    }
}

/* The code fills at most the PSP's segment (the image becomes an MZ
   program, which DOS loads whatever its size). */
ASSERT(__data_load <= 0x10000, "pelvdos: the code does not fit its segment")
ASSERT(__data_top <= 0x10000, "pelvdos: the data leave too little room for heap and stack")
