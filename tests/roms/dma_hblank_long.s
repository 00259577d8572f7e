    .include "header.inc"
@ Starts DMA1 in HBlank repeat mode with 0x400 halfwords to VRAM: each
@ transfer lasts longer than a scanline. Then spins.
main:
    mov r0, #0x04000000
    mov r1, #0x06000000
    str r1, [r0, #0xC0]        @ DMA1DAD
    mov r1, #0xA2000000        @ enable, HBlank, repeat
    orr r1, r1, #0x400         @ count 0x400
    str r1, [r0, #0xC4]        @ DMA1CNT
    b .
