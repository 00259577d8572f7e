    .include "header.inc"
@ Profile fixture: a title screen that waits for A. Each frame it waits for
@ line 160 and reads KEYINPUT; once A is held it jumps through an address
@ it computes (no literal names it) to the routine at 0x08000300, which then
@ waits for line 160 frame after frame for ever. The word at 0x08000200,
@ which tests write, names the frame in which a listener hears a tone: the
@ program sounds it when its own count of frames reaches that word less one
@ (the samples of a frame are heard at the next); 0 keeps it silent.
    .arm
main:                               @ 0x080000c0
    mov r12, #0x04000000
    mov r8, #0                      @ frames counted
    ldr r9, tone_frame
    sub r9, r9, #1
wait_a:
    bl next_frame
    add r0, r12, #0x100
    ldrh r0, [r0, #0x30]            @ KEYINPUT, active low
    tst r0, #1
    bne wait_a
    mov r0, #0x08000000
    orr r0, r0, #0x300
    bx r0

@ Waits for the start of line 160, counts the frame and sounds the tone
@ when the count reaches r9. Clobbers r0 and r1.
next_frame:
1:  ldrh r0, [r12, #6]
    cmp r0, #160
    beq 1b
2:  ldrh r0, [r12, #6]
    cmp r0, #160
    bne 2b
    add r8, r8, #1
    cmp r8, r9
    bxne lr
    .include "tone.inc"
    bx lr
    .ltorg

    .org 0x140
tone_frame:                         @ 0x08000200
    .word 0

    .org 0x240
after_a:                            @ 0x08000300
    bl next_frame
    b after_a
