    .include "header.inc"
@ Spins for ever in a loop of sixteen instructions: a run ends only at its
@ step budget, and every instruction of the loop is equally hot.
main:
    mov r0, #0
spin:
    .rept 15
    add r0, r0, #1
    .endr
    b spin
