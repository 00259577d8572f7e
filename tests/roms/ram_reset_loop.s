    .include "header.inc"
@ A program that does nothing but clear most of the console's memory with
@ the BIOS's RAM reset, from its first instruction on, with no key held:
@ work RAM, palette, video RAM and OAM, over and over.
main:
    mov r0, #0x1D
    swi 0x010000
    b main
