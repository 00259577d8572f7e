    .include "header.inc"
@ Game routines that the roster mouse runs to completion on a temporary CPU,
@ at the addresses where the second release keeps them. The party list's
@ row routine stores one byte per row it draws; the icon grid's slot routine
@ marks that it ran and returns, unless the byte at 0x02030100 is set, in
@ which case it never returns. A leaf routine without a prologue stores r1
@ and returns. The main program only spins.
main:
    b main
    .ltorg

    .thumb
    .org 0x8FF8 - 0xC0          @ party list: draw row r0
    push {lr}
    ldr r1, =0x02030000
    add r1, r1, r0
    mov r2, #0xA0
    add r2, r2, r0
    strb r2, [r1]
    pop {pc}
    .ltorg

    .org 0x91B4 - 0xC0          @ the party list's own routine (its prologue only)
    push {r4, r5, r6, r7, lr}
    mov r7, r10
    mov r6, r9
    mov r5, r8
    push {r5, r6, r7}
    pop {r5, r6, r7}
    pop {r4, r5, r6, r7}
    pop {r0}
    bx r0

    .org 0x9408 - 0xC0          @ party list: apply the chosen slot r1
    push {lr}
    ldr r2, =0x02030080
    strb r1, [r2]
    pop {pc}
    .ltorg

    .org 0x9500 - 0xC0          @ a leaf without a prologue: stores r1
    ldr r2, =0x02030300
    strb r1, [r2]
    bx lr
    .ltorg

    .org 0x75194 - 0xC0         @ icon grid: apply the chosen slot
    push {r4, r5, r6, r7, lr}
    mov r7, r10
    mov r6, r9
    mov r5, r8
    ldr r3, =0x02030100
    ldrb r3, [r3]
    cmp r3, #0
    bne never
    ldr r3, =0x02030200
    mov r2, #1
    strb r2, [r3]
    mov r8, r5
    mov r9, r6
    mov r10, r7
    pop {r4, r5, r6, r7}
    pop {r0}
    bx r0
never:
    b never
    .ltorg
