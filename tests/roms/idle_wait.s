    .include "header.inc"
@ Shows one background layer and sound on, then waits for VBlank with the
@ BIOS service forever, as a game does on a still screen: once set up, every
@ frame is the handler's few instructions and the CPU halted in between.
main:
    ldr r0, =0x03007FFC
    ldr r1, =irq_handler
    str r1, [r0]            @ the handler the BIOS dispatcher calls
    ldr r0, =0x04000000
    mov r1, #0x0100
    strh r1, [r0]           @ DISPCNT: mode 0, BG0 on
    mov r1, #0x08
    strh r1, [r0, #4]       @ DISPSTAT: VBlank interrupt on
    mov r1, #0x80
    strh r1, [r0, #0x84]    @ SOUNDCNT_X: sound on
    add r2, r0, #0x200
    mov r1, #1
    strh r1, [r2]           @ IE: VBlank
    str r1, [r2, #8]        @ IME
wait:
    swi 0x050000            @ VBlankIntrWait
    b wait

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
