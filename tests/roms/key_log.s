    .include "header.inc"
@ Logs the key word the game reads once per frame: on each vertical blank
@ the halfword at KEYINPUT goes to the next entry of a table at 0x02030000
@ (entry count at 0x0203FF00). The battle code words the battle mouse of
@ the second release checks stand at their image offsets, so that with
@ that release's digest the battle map's mouse is supported, and so are
@ the list code words its menu row picks rely on.
main:
    ldr r4, =0x04000006         @ VCOUNT
    ldr r5, =0x04000130         @ KEYINPUT
    ldr r6, =0x02030000
    ldr r7, =0x0203FF00
frame:
    ldrh r0, [r4]
    cmp r0, #160
    bne frame
    ldrh r1, [r5]
    ldr r2, [r7]
    add r3, r6, r2, lsl #1
    strh r1, [r3]
    add r2, r2, #1
    bic r2, r2, #0x7F00         @ a ring of 256 entries
    str r2, [r7]
leave:
    ldrh r0, [r4]
    cmp r0, #160
    beq leave
    b frame
    .ltorg

    .org 0x18FC4 - 0xC0         @ the list window's handler routine
    .word 0xB087B570, 0x1C231C04, 0x20047C26
    .org 0x25CEC - 0xC0
    .word 0x4657B5F0
    .org 0x26346 - 0xC0
    .word 0x89889900
    .org 0x29944 - 0xC0         @ the list code the row picks rely on
    .word 0x1C05B570, 0x0C090409, 0x36581C2E
    .org 0x299DC - 0xC0
    .word 0x0E210624
    .hword 0x1C30
