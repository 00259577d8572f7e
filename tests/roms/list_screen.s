    .include "header.inc"
@ Leaves guest memory the way the second release's list screen does with
@ its first sub-list shown and the cursor on the first entry, then counts in
@ EWRAM for ever without touching the selection byte. The code words that
@ the menu mouse checks stand at their image offsets below.
main:
    ldr r0, =0x04000000
    ldr r1, =0xF740
    strh r1, [r0]
    ldr r1, =0x3D83
    strh r1, [r0, #8]
    ldr r1, =0x3E0A
    strh r1, [r0, #0xA]
    ldr r0, =0x030027D1         @ screen byte: the list screen
    mov r1, #1
    strb r1, [r0]
    ldr r0, =0x0200F3B0         @ the current screen object
    ldr r1, =0x0200F3D4
    str r1, [r0]
    ldr r0, =0x0200F3B8         @ state word: the list, then its handler
    mov r1, #7
    str r1, [r0]
    ldr r1, =0x08139D29
    str r1, [r0, #4]
    ldr r0, =0x02017D68         @ sub-list 0
    mov r1, #0
    strb r1, [r0]
    ldr r0, =0x02017D36         @ its selection byte: the first entry
    strb r1, [r0]
    ldr r0, =0x02000100
    mov r3, #0
count:
    add r3, r3, #1
    str r3, [r0]
    b count
    .ltorg

    .org 0x13A734 - 0xC0        @ the list screen's selection store
    .word 0x70083001
    .org 0x13FFCA - 0xC0        @ the menu code the mouse relies on
    .hword 0x7085, 0x6839
