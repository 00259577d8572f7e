    .include "header.inc"
@ A stand-in for the later GAX driver: its work block in IWRAM names two
@ mixer routines and a commit routine (each a bare return, copied to IWRAM)
@ and the mixing rate. Every frame the driver hands mixer A the descriptor
@ of its one voice (unsigned samples, played where the FIFO stream now is)
@ and then commits. The FIFO plays the same voice as signed samples.
    .include "fifo_voice.inc"

    .equ WORK, 0x03001000
    .equ RATE_RECORD, 0x03001100
    .equ DESCRIPTOR, 0x03001200
    .equ MIXER_A, 0x03000100
    .equ MIXER_B, 0x03000200
    .equ COMMIT, 0x03000300

driver_init:
    push {r4, lr}
    ldr r4, =0xE12FFF1E         @ bx lr
    ldr r0, =MIXER_A
    str r4, [r0]
    ldr r0, =MIXER_B
    str r4, [r0]
    ldr r0, =COMMIT
    str r4, [r0]
    ldr r0, =WORK
    ldr r1, =0x47415833
    str r1, [r0]                @ magic
    ldr r1, =RATE_RECORD
    str r1, [r0, #36]
    str r1, [r0, #40]
    ldr r2, =15768
    strh r2, [r1, #2]
    mov r1, #1
    str r1, [r0, #84]           @ one mixing buffer
    ldr r1, =MIXER_A
    str r1, [r0, #96]
    ldr r1, =MIXER_B
    str r1, [r0, #100]
    ldr r1, =COMMIT
    str r1, [r0, #104]
    ldr r0, =DESCRIPTOR
    ldr r1, =voice_shadow_end
    str r1, [r0, #0]            @ end of the sample data
    mov r1, #0
    str r1, [r0, #16]           @ no loop
    mov r1, #256
    str r1, [r0, #20]           @ volume 1.0
    mov r1, #2048
    str r1, [r0, #24]           @ one sample per driver sample
    pop {r4, lr}
    bx lr

@ r0 = frame number
driver_tick:
    push {r4, lr}
    ldr r1, =SAMPLES_PER_FRAME
    mul r2, r0, r1              @ samples played so far
    ldr r1, voice_length
    sub r2, r2, r1              @ position relative to the end (negative)
    lsl r2, r2, #11
    ldr r0, =DESCRIPTOR
    str r2, [r0, #12]
    ldr r1, =MIXER_A
    mov lr, pc
    bx r1
    ldr r1, =COMMIT
    mov lr, pc
    bx r1
    pop {r4, lr}
    bx lr
voice_length:
    .word voice_shadow_end - voice_shadow
    .ltorg

    .ascii "GAX Sound Engine v3.05 "
    .balign 4
voice_fifo:
    voice_data 0
voice_shadow:
    voice_data 128
voice_shadow_end:
