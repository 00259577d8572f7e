    .include "header.inc"
@ Leaves guest memory the way the second release's name entry does on its
@ first page with the cursor on the first cell, then counts in EWRAM for
@ ever without touching the cursor or the page. The code words the menu
@ mouse checks and the page table (three pages of six full rows) stand at
@ their image offsets below.
main:
    ldr r0, =0x04000000
    ldr r1, =0x1F40             @ mode 0, BG0-BG3 and sprites on
    strh r1, [r0]
    ldr r1, =0x4C03
    strh r1, [r0, #8]
    ldr r1, =0x4E02
    strh r1, [r0, #0xA]
    ldr r0, =0x07000004         @ sprite 0's tile: the name entry's frame
    ldr r1, =0x0120
    strh r1, [r0]
    ldr r0, =0x030027D1         @ screen byte: the world map's menu layer
    mov r1, #2
    strb r1, [r0]
    ldr r0, =0x020166DB         @ the layer shows the name entry
    mov r1, #3
    strb r1, [r0]
    mov r1, #0
    ldr r0, =0x020166DA         @ page 0
    strb r1, [r0]
    ldr r0, =0x020166F4         @ cursor column and row 0
    strb r1, [r0]
    strb r1, [r0, #1]
    ldr r0, =0x02000100
    mov r3, #0
count:
    add r3, r3, #1
    str r3, [r0]
    b count
    .ltorg

    .org 0x12E6A0 - 0xC0        @ the page table's address
    .word 0x083AD2FE
    .org 0x12E81A - 0xC0        @ the cursor store
    .hword 0x3001, 0x7020
    .org 0x13FFCA - 0xC0        @ the menu code the mouse relies on
    .hword 0x7085, 0x6839
    .org 0x3AD2FE - 0xC0        @ the page table: 3 pages x 6 rows of 10 cells
    .fill 18, 1, 10
