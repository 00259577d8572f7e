    .include "header.inc"
@ A framed notice window over the picture, the way the second release draws
@ its window-0 panels: mode 0 with BG3 only, WIN0 around the panel, BG3
@ blended over the backdrop outside it. BG3's map holds the panel's four
@ frame corners (tiles 13-16, palette 11 colour 1) with its filled inside
@ (tile 1, colour 2) at rows 5-10, columns 3-26, and a strip of the same
@ fill at rows 14-15 below it. Every sprite is switched off. Then the
@ program spins, so every frame shows the same screen.
    .equ IO, 0x04000000
    .equ MAP, 0x0600E000            @ screen block 28
main:
    mov r12, #IO
    ldr r0, =0x05000000
    ldr r1, =0x0421                 @ backdrop
    strh r1, [r0]
    ldr r1, =0x0ACE                 @ the panel's fill
    strh r1, [r0, #4]
    ldr r1, =0x1234                 @ the frame corners: palette 11, colour 1
    ldr r2, =0x05000162
    strh r1, [r2]

    @ Tiles 13-16 solid colour 1, tile 1 solid colour 2.
    ldr r0, =0x06000000
    ldr r1, =0x11111111
    add r2, r0, #13 * 32
    mov r3, #4 * 8
corners:
    str r1, [r2], #4
    subs r3, r3, #1
    bne corners
    ldr r1, =0x22222222
    add r2, r0, #32
    mov r3, #8
fill_tile:
    str r1, [r2], #4
    subs r3, r3, #1
    bne fill_tile

    @ The map: corners at (4,2), (4,27), (11,2), (11,27).
    ldr r0, =MAP
    ldr r2, =4 * 64 + 2 * 2
    ldr r1, =0xB00D
    strh r1, [r0, r2]
    ldr r2, =4 * 64 + 2 * 27
    ldr r1, =0xB00E
    strh r1, [r0, r2]
    ldr r2, =11 * 64 + 2 * 2
    ldr r1, =0xB00F
    strh r1, [r0, r2]
    ldr r2, =11 * 64 + 2 * 27
    ldr r1, =0xB010
    strh r1, [r0, r2]
    @ The inside: rows 5-10, columns 3-26.
    mov r1, #1
    mov r4, #5
inside_rows:
    add r2, r0, r4, lsl #6
    add r2, r2, #2 * 3
    mov r3, #24
inside_cols:
    strh r1, [r2], #2
    subs r3, r3, #1
    bne inside_cols
    add r4, r4, #1
    cmp r4, #11
    bne inside_rows
    @ The strip: rows 14-15, all 30 columns.
    mov r4, #14
strip_rows:
    add r2, r0, r4, lsl #6
    mov r3, #30
strip_cols:
    strh r1, [r2], #2
    subs r3, r3, #1
    bne strip_cols
    add r4, r4, #1
    cmp r4, #16
    bne strip_rows

    @ Every sprite off (attribute 0: disabled).
    ldr r0, =0x07000000
    ldr r1, =0x0200
    mov r3, #128
sprites:
    strh r1, [r0], #8
    subs r3, r3, #1
    bne sprites

    @ BG3: priority 0, tiles at 0, map in block 28; WIN0 over the panel,
    @ BG3 blended (6/16 over 10/16 of the backdrop) outside it.
    ldr r1, =0x1C00
    strh r1, [r12, #0x0E]
    ldr r1, =(16 << 8) | 224
    strh r1, [r12, #0x40]
    ldr r1, =(32 << 8) | 96
    strh r1, [r12, #0x44]
    ldr r1, =0x001F
    strh r1, [r12, #0x48]
    ldr r1, =0x0028
    strh r1, [r12, #0x4A]
    ldr r1, =0x2048
    strh r1, [r12, #0x50]
    ldr r1, =0x0A06
    strh r1, [r12, #0x52]
    ldr r1, =0x2800                 @ mode 0, BG3, WIN0
    strh r1, [r12]
spin:
    b spin
    .ltorg
