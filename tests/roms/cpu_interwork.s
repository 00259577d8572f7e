    .include "header.inc"
@ ARM and Thumb code calling each other: a counted loop in ARM, a long
@ multiply, a call into Thumb (BL, PUSH/POP, a software interrupt), a trip
@ into IRQ mode and back, then the results stored to EWRAM.
    .arm
main:
    mov r1, #10
    mov r2, #0
sum:
    add r2, r2, r1
    subs r1, r1, #1
    bne sum                     @ r2 = 55
    ldr r3, =0x12345678
    umull r4, r5, r3, r3
    adr r0, thumb_code + 1
    mov lr, pc
    bx r0
    mrs r0, cpsr                @ IRQ mode has its own stack pointer
    bic r1, r0, #0x1F
    orr r1, r1, #0x12
    msr cpsr_c, r1
    mov r7, sp
    msr cpsr_c, r0
    ldr r0, =0x02000000
    stmia r0, {r2, r4, r5, r6, r7, r8, r9}
done:
    b done
    .pool

    .thumb
    .thumb_func
thumb_code:
    push {r4, r5, lr}
    mov r4, #3
    mov r5, #0
count:
    bl thumb_add
    sub r4, #1
    bne count                   @ r5 = 3 + 2 + 1 + 3 * 55 = 171
    mov r6, r5
    mov r0, #100
    mov r1, #7
    swi 6                       @ divide: r0 = 14, r1 = 2
    mov r8, r0
    mov r9, r1
    pop {r4, r5}
    pop {r0}
    bx r0

    .thumb_func
thumb_add:
    add r5, r5, r4
    add r5, r5, r2
    bx lr
