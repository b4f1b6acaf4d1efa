# The floor a DOS program's reading of a list costs: the file named on the
# command line read by INT 21h in 32 KiB pieces, every byte compared with LF
# by a lodsb/cmp loop. A .COM: assembled as 16-bit code at 0x100.
    .code16
    .text
    .globl _start
_start:
    # The name: the command tail at 0x81, its leading blanks skipped, ended
    # by its CR.
    movw $0x81, %si
1:  cmpb $' ', (%si)
    jne 2f
    incw %si
    jmp 1b
2:  movw %si, %dx
3:  cmpb $13, (%si)
    je 4f
    incw %si
    jmp 3b
4:  movb $0, (%si)
    movw $0x3D00, %ax
    int $0x21
    jc fail
    movw %ax, %bx
    xorw %di, %di               # line feeds seen (low 16 bits)
read:
    movw $0x3F00, %ax
    movw $0x8000, %cx
    movw $buffer, %dx
    int $0x21
    jc fail
    orw %ax, %ax
    jz done
    movw %ax, %cx
    movw $buffer, %si
scan:
    lodsb
    cmpb $10, %al
    jne 5f
    incw %di
5:  loop scan
    jmp read
done:
    movw $0x3E00, %ax
    int $0x21
    movw $0x4C00, %ax
    int $0x21
fail:
    movw $0x4C01, %ax
    int $0x21

    .bss
    .balign 16
buffer:
    .space 0x8000
