    .include "header.inc"
@ A full-screen picture the way the game shows its still pictures: mode 0
@ with BG0 alone, BG0CNT 0x8A01 and BG1CNT 0x8C0A, and BG0's map (screen
@ block 10) numbering the 30 x 20 visible cells in reading order. Every tile
@ is left blank, so the picture shows the backdrop colour everywhere; only
@ a zoomed-out view's margin rows can tell a picture carried on into them
@ from black bands. Then the program spins, so every frame is the same.
    .equ IO, 0x04000000
    .equ MAP, 0x06005000            @ screen block 10
main:
    mov r12, #IO
    ldr r0, =0x05000000
    ldr r1, =0x5A8C                 @ the backdrop
    strh r1, [r0]
    ldr r1, =0x8A01
    strh r1, [r12, #0x08]
    ldr r1, =0x8C0A
    strh r1, [r12, #0x0A]

    @ Map row r, column c (32 entries a row) holds r * 30 + c.
    ldr r0, =MAP
    mov r1, #0                      @ the cell number
    mov r2, #0                      @ row
rows:
    mov r3, #0                      @ column
    add r4, r0, r2, lsl #6
cells:
    strh r1, [r4], #2
    add r1, r1, #1
    add r3, r3, #1
    cmp r3, #30
    bne cells
    add r2, r2, #1
    cmp r2, #20
    bne rows

    ldr r1, =0x0100                 @ mode 0, BG0
    strh r1, [r12]
spin:
    b spin
    .ltorg
