/* A .COM image: one segment, loaded at offset 0x100 after the PSP. Linked
   as ELF and copied out as a flat binary. */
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
    .rodata : {
        *(.rodata .rodata.*)
        *(.data.rel.ro .data.rel.ro.*)
    }
    .init_array : {
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array .ctors))
        __init_array_end = .;
    }
    .data : {
        *(.data .data.*)
    }
    .bss (NOLOAD) : ALIGN(4) {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    }
    _end = .;

    /DISCARD/ : {
        *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.debug*)
        *(.got .got.plt .igot.plt .iplt .rel.*)
    }
}

/* The heap (at least 2 KiB: a chain of two diffs and the names the run
   keeps; the include entries live above the program) and a stack of 6 KiB
   must fit below 64 KiB. */
ASSERT(_end <= 0xE000, "pelvdos: the image leaves too little room for heap and stack")
