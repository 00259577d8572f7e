    .include "header.inc"
@ Parks in Thumb state with the CPSR mode field cleared to 0, a value that
@ names no mode of its own.
main:
    msr cpsr_c, #0x00
    adr r0, park + 1
    bx r0
    .thumb
park:
    b park
