    .include "header.inc"
@ Leaves guest memory the way the game's world map does once it accepts
@ input (display set-up, screen routine word, ready chain), then counts in
@ EWRAM for ever, so that the save-slot manager takes its world-map
@ snapshot on a headless run.
main:
    ldr r0, =0x04000000
    ldr r1, =0x0F00             @ mode 0, BG0-BG3 on
    strh r1, [r0]
    ldr r1, =0xAA03             @ BG0 and BG1 controls of the world map
    strh r1, [r0, #8]
    ldr r1, =0xAC02
    strh r1, [r0, #0xA]
    ldr r0, =0x03002804         @ the world map's screen routine
    ldr r1, =0x08031601
    str r1, [r0]
    ldr r0, =0x03002810         @ ready chain: record at 0x02020000 ...
    ldr r1, =0x02020000
    str r1, [r0]
    ldr r0, =0x02020004         @ ... whose flag byte lies at 0x02020100
    ldr r1, =0x02020100
    str r1, [r0]
    mov r2, #1                  @ (flag & 3) == 1: ready
    strb r2, [r1]
    ldr r0, =0x02000100
    mov r3, #0
count:
    add r3, r3, #1
    str r3, [r0]
    b count
    .ltorg
