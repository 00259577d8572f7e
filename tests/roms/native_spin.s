    .include "header.inc"
@ A CPU-bound loop that never waits, built only from control flow that code
@ discovery follows (branches, BL calls, code pointers in literal pools), so
@ nearly all of it runs translated: ARM arithmetic, multiplies, loads and
@ stores in IWRAM and EWRAM, and a Thumb leg with calls of its own each round.
    .arm
main:
    ldr r8, =0x03000100     @ IWRAM scratch
    ldr r9, =0x02000000     @ EWRAM scratch
    mov r4, #1
    mov r5, #0
round:
    bl mix
    bl store
    ldr r12, =thumb_leg + 1
    ldr lr, =back
    bx r12
back:
    add r5, r5, #1
    tst r5, #0xFF
    orreq r4, r4, r5, lsl #8
    b round

mix:                        @ r4, r5 -> r4, r6
    mov r2, #12
1:  eor r4, r4, r5, ror #3
    adds r4, r4, r2, lsl #4
    rsbmi r4, r4, #0
    mul r6, r4, r2
    add r6, r6, r5
    subs r2, r2, #1
    bne 1b
    bx lr

store:                      @ spreads r4 and r6 over both scratch areas
    and r0, r5, #0x3C
    str r4, [r8, r0]
    strh r6, [r9, r0]
    ldr r1, [r8, r0]
    ldrh r2, [r9, r0]
    add r4, r1, r2
    stmia r8, {r4-r6}
    ldmia r8, {r1-r3}
    eor r4, r4, r3
    bx lr
    .ltorg

    .thumb
    .thumb_func
thumb_leg:                  @ r4, r5 -> r4
    push {lr}
    mov r6, #10
1:  bl thumb_step
    sub r6, #1
    bne 1b
    pop {r0}
    bx r0

    .thumb_func
thumb_step:
    lsl r7, r4, #2
    add r7, r7, r6
    eor r4, r7
    lsr r7, r4, #5
    sub r4, r4, r7
    mov r0, r8
    str r4, [r0, #4]
    ldr r7, [r0, #4]
    add r4, r7
    bx lr
    .align 2
    .word 0                 @ discovery decodes only where four bytes are readable
