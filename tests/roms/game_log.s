    .include "header.inc"
@ Shows one stage background that scrolls one pixel per frame and keeps the
@ scroll in an EWRAM variable, calls the first sprite-list routine once per
@ frame and writes OBJ tiles by halfword and by byte, so that the game log's
@ counters, write statistics and camera search each have one clear answer.
main:
    ldr r0, =0x04000000
    ldr r1, =0x0100             @ mode 0, BG0 on
    strh r1, [r0]
    ldr r1, =0x4C03             @ the stage map's control value
    strh r1, [r0, #8]
    ldr r5, =0x02000200         @ the scroll variable
    ldr r6, =0x06010020         @ OBJ tiles
    mov r4, #0
frame:
    ldr r0, =0x04000006
wait_vblank:
    ldrh r1, [r0]
    cmp r1, #160
    bne wait_vblank
    add r4, r4, #1
    and r4, r4, #0xFF
    ldr r0, =0x04000010
    strh r4, [r0]               @ BG0HOFS
    strh r4, [r5]
    strh r4, [r6]               @ counted from 0x06010020 to 0x06010021
    strb r4, [r6, #0x100]       @ ignored by the hardware, counted apart
    mov r0, r5                  @ the routine's count argument
    ldr r1, =0x080014C8
    mov lr, pc
    bx r1
    ldr r0, =0x04000006
wait_draw:
    ldrh r1, [r0]
    cmp r1, #160
    beq wait_draw
    b frame
    .ltorg

    .org 0x14C8 - 0xC0          @ cartridge address 0x080014C8
sprite_routine:
    bx lr
