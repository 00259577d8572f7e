@ Start of the benchmark programs: the cartridge header, a stack in IWRAM,
@ then the program's `bench_main` (Thumb), which never returns.
    .include "header.inc"
    .arm
main:
    ldr sp, =0x03007F00
    ldr r0, =bench_main
    mov lr, pc
    bx r0
1:  b 1b
    .ltorg
