    .include "header.inc"
@ A mode-0 scene with all four backgrounds and 128 sprites, for the frames
@ command's tests and benchmark.
@
@ Every background uses one tile that fills two pixel rows of each 8-row
@ tile row with its own colour: BG0 rows 0-1 red, BG1 rows 2-3 green, BG2
@ rows 4-5 blue, BG3 rows 6-7 white, so each layer shows through the
@ transparent rows of the ones above it. Sprite i is a 16x16 square at
@ x = 15 * (i % 16), y = 20 * (i / 16), in OBJ colour 1.
@
@ Once per frame, at the start of VBlank, the program reads KEYINPUT, keeps
@ it in a table of halfwords at 0x03000000 (entry n for the n-th VBlank
@ seen, counting from 0; 4096 entries, then wrapping) and makes it the
@ sprites' colour, so the picture and the table show which keys were held.
    .equ IO, 0x04000000
    .equ DISPCNT_SCENE, 0x1F40      @ mode 0, BG0-BG3, OBJ, 1D sprite tiles
    .equ VCOUNT, 0x06
    .equ KEYINPUT, 0x130
    .equ VBLANK_LINE, 160
main:
    mov r12, #IO
    @ Backdrop black, BG colours 1-4: red, green, blue, white.
    ldr r0, =0x05000000
    ldr r1, =0x001F0000
    str r1, [r0]
    ldr r1, =0x7C0003E0
    str r1, [r0, #4]
    ldr r1, =0x7FFF
    strh r1, [r0, #8]

    @ BG tiles 1-4: tile k has colour k in pixel rows 2k-2 and 2k-1.
    ldr r0, =0x06000000
    ldr r4, =0x11111111
    mov r3, #1
tiles:
    mul r5, r4, r3
    add r6, r0, r3, lsl #5
    sub r7, r3, #1
    add r6, r6, r7, lsl #3
    str r5, [r6]
    str r5, [r6, #4]
    add r3, r3, #1
    cmp r3, #5
    bne tiles

    @ BGx: map in screen block 28 + x filled with tile x + 1; priority x.
    mov r3, #0
maps:
    add r4, r3, #28
    add r6, r0, r4, lsl #11
    add r5, r3, #1
    orr r5, r5, r5, lsl #16
    mov r7, #512
fill:
    str r5, [r6], #4
    subs r7, r7, #1
    bne fill
    orr r5, r3, r4, lsl #8
    add r6, r12, #8
    add r6, r6, r3, lsl #1
    strh r5, [r6]
    add r3, r3, #1
    cmp r3, #4
    bne maps

    @ Sprite tiles 0-3 (one 16x16 square) all OBJ colour 1.
    ldr r6, =0x06010000
    ldr r5, =0x11111111
    mov r7, #32
obj_tiles:
    str r5, [r6], #4
    subs r7, r7, #1
    bne obj_tiles

    @ 128 sprites, 16x16, tile 0, priority 0.
    ldr r6, =0x07000000
    mov r3, #0
oam:
    mov r4, r3, lsr #4
    add r4, r4, r4, lsl #2
    mov r4, r4, lsl #2
    and r5, r3, #15
    rsb r5, r5, r5, lsl #4
    orr r5, r5, #0x4000
    orr r4, r4, r5, lsl #16
    str r4, [r6], #4
    mov r4, #0
    str r4, [r6], #4
    add r3, r3, #1
    cmp r3, #128
    bne oam

    ldr r1, =DISPCNT_SCENE
    strh r1, [r12]

    ldr r8, =0x03000000             @ key table
    mov r9, #0                      @ VBlanks seen
    ldr r10, =0x05000202            @ OBJ colour 1
    add r11, r12, #KEYINPUT
    ldr r4, =0xFFF
frame:
    ldrh r1, [r12, #VCOUNT]
    cmp r1, #VBLANK_LINE
    beq frame
wait_vblank:
    ldrh r1, [r12, #VCOUNT]
    cmp r1, #VBLANK_LINE
    bne wait_vblank
    ldrh r1, [r11]
    mov r2, r9, lsl #1
    strh r1, [r8, r2]
    strh r1, [r10]
    add r9, r9, #1
    and r9, r9, r4
    b frame
    .pool
