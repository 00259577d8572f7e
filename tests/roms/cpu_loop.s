    .include "header.inc"
@ A CPU-bound loop that never ends, for measuring the interpreter: ARM
@ arithmetic, loads and stores in IWRAM, and a Thumb leg each round.
    .arm
main:
    ldr r0, =0x03000000
    mov r3, #0
    mov r4, #1
    adr r9, thumb_leg + 1
round:
    ldr r1, [r0]
    add r1, r1, #1
    str r1, [r0]
    mov r2, r1, lsl #3
    eor r3, r3, r2
    adds r4, r4, r3, ror #7
    mul r5, r4, r1
    stmia r0, {r1-r5}
    ldmia r0, {r1-r5}
    mov lr, pc
    bx r9
    b round
    .pool

    .thumb
    .thumb_func
thumb_leg:
    mov r6, #8
leg:
    lsl r7, r3, #2
    add r7, r7, r6
    eor r3, r7
    str r3, [r0, #20]
    ldr r7, [r0, #20]
    sub r6, #1
    bne leg
    bx lr
