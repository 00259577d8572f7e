    .include "header.inc"
@ Paints an 8-row band of a mode-3 picture each frame from arithmetic on the
@ pixel position and the frame count (ARM), then reworks every fourth pixel
@ of each row in a Thumb routine, and waits for VBlank with the BIOS service.
@ Nearly every data-processing result reaches the picture, so a wrong
@ translation changes its hash.
    .arm
main:
    ldr r0, =0x03007FFC
    ldr r1, =irq_handler
    str r1, [r0]            @ the handler the BIOS dispatcher calls
    ldr r0, =0x04000000
    ldr r1, =0x0403
    strh r1, [r0]           @ DISPCNT: mode 3, BG2 on
    mov r1, #0x08
    strh r1, [r0, #4]       @ DISPSTAT: VBlank interrupt on
    add r2, r0, #0x200
    mov r1, #1
    strh r1, [r2]           @ IE: VBlank
    str r1, [r2, #8]        @ IME
    mov r8, #0              @ frames painted
    mov r9, #0              @ first row of the band
frame:
    swi 0x050000            @ VBlankIntrWait
    add r8, r8, #1
    ldr r10, =0x06000000
    mov r1, #480
    mla r10, r9, r1, r10    @ address of the band's first row
    mov r11, #0             @ row within the band
row:
    mov r4, #0              @ x
pixel:
    add r5, r4, r9
    add r5, r5, r11
    mul r6, r5, r8
    eor r6, r6, r4, lsl #3
    adds r6, r6, r8, ror #5
    subcs r6, r6, #7
    rsbmi r6, r6, #0
    orr r6, r6, r11, lsl #10
    bic r6, r6, #0x8000
    strh r6, [r10], #2
    add r4, r4, #1
    cmp r4, #240
    blt pixel
    sub r0, r10, #480
    mov r1, r8
    ldr r12, =thumb_row + 1
    mov lr, pc
    bx r12
    add r11, r11, #1
    cmp r11, #8
    bne row
    add r9, r9, #8
    cmp r9, #160
    movhs r9, #0
    b frame

irq_handler:                @ ARM; r0 = 0x04000000
    add r1, r0, #0x200
    ldrh r2, [r1, #2]
    strh r2, [r1, #2]       @ acknowledge IF
    ldr r3, =0x03007FF8
    ldrh r12, [r3]
    orr r12, r12, r2
    strh r12, [r3]          @ tell the waiting service
    bx lr
    .ltorg

    .thumb
    .thumb_func
thumb_row:                  @ r0 = row address, r1 = frame count
    push {r4-r7, lr}
    mov r2, #60
1:  ldrh r3, [r0]
    lsl r4, r3, #2
    asr r5, r4, #3
    eor r3, r5
    mvn r6, r2
    add r3, r3, r6
    neg r7, r1
    bic r3, r7
    lsr r3, r3, #1
    strh r3, [r0]
    add r0, #8
    sub r2, #1
    bne 1b
    pop {r4-r7}
    pop {r3}
    bx r3
