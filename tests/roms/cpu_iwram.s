    .include "header.inc"
@ Copies two routines into IWRAM and runs them there. Each one rewrites an
@ instruction it has already executed and runs it again, so a stale decode
@ would give the wrong sum: the ARM routine returns 1 + 16, the Thumb one
@ 1 + 32.
    .arm
main:
    ldr r0, =routines
    ldr r1, =0x03000000
    ldr r2, =routines_end
copy:
    ldmia r0!, {r3-r6}
    stmia r1!, {r3-r6}
    cmp r0, r2
    blo copy
    mov r0, #0
    ldr r1, =0x03000000
    mov lr, pc
    bx r1
    mov r8, r0
    ldr r1, =0x03000000
    add r1, r1, #(thumb_routine - routines + 1)
    mov lr, pc
    bx r1
    mov r9, r0
    ldr r4, =0x02000000
    stmia r4, {r8, r9}
done:
    b done
    .pool

    .align 4
routines:
arm_routine:
    mov r2, #2
arm_patch:
    add r0, r0, #1
    ldr r3, arm_new
    str r3, arm_patch
    subs r2, r2, #1
    bne arm_patch
    bx lr
arm_new:
    add r0, r0, #16

    .thumb
    .align 2
thumb_routine:
    sub r1, #1
    mov r0, #0
    mov r2, #2
thumb_patch:
    add r0, #1
    ldrh r3, [r1, #(thumb_new - thumb_routine)]
    strh r3, [r1, #(thumb_patch - thumb_routine)]
    sub r2, #1
    bne thumb_patch
    bx lr
thumb_new:
    add r0, #32
    .align 4
routines_end:
