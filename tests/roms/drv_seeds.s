    .include "header.inc"
@ Translation driver fixture. Sounds a tone at once, then runs code that only
@ running finds: an ARM routine copied into IWRAM, the code after that call
@ (a register branch ends the block before it) and a Thumb routine entered
@ through an address computed at run time; then it halts for good. One more
@ Thumb routine is never called: only labels name it. The routines sit at
@ fixed offsets so that tests can name them.
    .arm
main:                               @ 0x080000c0
    .include "tone.inc"
    adr r1, iwram_code
    mov r2, #0x03000000
    ldmia r1, {r3-r4}
    stmia r2, {r3-r4}
    mov lr, pc
    bx r2                           @ into IWRAM
    adr r0, computed                @ 0x08000104: reached only by running
    add r0, r0, #1
    mov lr, pc
    bx r0
halt:
    swi 0x020000                    @ Halt, with no interrupt to wake it
    b halt
    .ltorg

    .org 0x80
iwram_code:                         @ copied to 0x03000000
    add r5, r5, #1
    bx lr

    .org 0xa0
    .thumb
computed:                           @ 0x08000160
    add r6, #1
    bx lr

    .org 0xc0
labelled:                           @ 0x08000180
    add r7, #1
    bx lr
    .align 2
    .word 0                         @ discovery decodes only where four bytes are readable
