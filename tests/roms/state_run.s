    .include "header.inc"
@ Keeps every saved part of the machine moving for the save-state tests:
@ two timers run (one cascaded), work RAM and video RAM change on every
@ pass, each pass programs one Flash byte, and the clock port is written.
main:
    b start
    .space 12               @ 0xC4-0xCF: the clock port hides these bytes
start:
    ldr r0, =0x04000000
    ldr r1, =0x0403         @ mode 3, BG2 on
    strh r1, [r0]
    ldr r1, =0x00810000     @ timer 0: reload 0, prescaler 64, running
    str r1, [r0, #0x100]
    ldr r1, =0x00840000     @ timer 1: counts timer 0 overflows
    str r1, [r0, #0x104]
    ldr r4, =0x080000C4
    mov r1, #1
    strh r1, [r4, #4]       @ clock port readable
    mov r1, #7
    strh r1, [r4, #2]
    ldr r5, =0x02000000
    ldr r6, =0x06000000
    ldr r8, =0x0E005555
    ldr r9, =0x0E002AAA
    ldr r10, =0x0E000000
    mov r7, #0
loop:
    add r7, r7, #1
    ldr r1, =0x04000100
    ldrh r2, [r1]           @ timer 0
    ldrh r3, [r1, #4]       @ timer 1
    mov r11, r7, lsl #20
    mov r11, r11, lsr #18   @ (pass & 0xFFF) * 4
    add r12, r2, r3, lsl #16
    str r12, [r5, r11]
    eor r12, r12, r7
    strh r12, [r6, r11]
    and r1, r7, #5          @ wiggle the clock's CS and SCK pins
    strh r1, [r4]
    mov r1, #0xAA           @ program one Flash byte
    strb r1, [r8]
    mov r1, #0x55
    strb r1, [r9]
    mov r1, #0xA0
    strb r1, [r8]
    mov r1, r7, lsl #16
    mov r1, r1, lsr #16
    strb r2, [r10, r1]
    b loop

    .ltorg
    .align 2
    .ascii "FLASH1M_V103"
    .ascii "SIIRTC_V"
