    .include "header.inc"
@ A stand-in for the MP2K driver: its literal pool names the SoundInfo
@ pointer and SoundMainRAM (a bare return, copied to IWRAM), which the
@ driver calls once a frame. SoundInfo holds one fixed-pitch channel that
@ starts its note on the first call and then sustains at full envelope;
@ the FIFO plays the same wave from the start.
    .include "fifo_voice.inc"

    .equ SOUND_MAIN_RAM, 0x03000100
    .equ INFO, 0x03002000
    .equ CHANNEL, INFO + 0x50

driver_init:
    ldr r0, =SOUND_MAIN_RAM
    ldr r1, =0xE12FFF1E         @ bx lr
    str r1, [r0]
    ldr r0, =0x03007FF0
    ldr r1, =INFO
    str r1, [r0]                @ the SoundInfo pointer
    ldr r0, =INFO
    ldr r1, =0x68736D54         @ "Tmsh": the driver's main is running
    str r1, [r0]
    mov r1, #1
    strb r1, [r0, #0x06]        @ one channel
    mov r1, #15
    strb r1, [r0, #0x07]        @ master volume
    mov r1, #7
    strb r1, [r0, #0x0B]        @ DMA period
    mov r1, #1
    str r1, [r0, #0x10]
    ldr r1, =15768
    str r1, [r0, #0x14]         @ PCM rate
    ldr r0, =CHANNEL
    mov r1, #0x80
    strb r1, [r0, #0x00]        @ note start
    mov r1, #0x08
    strb r1, [r0, #0x01]        @ sampled, fixed pitch
    mov r1, #255
    strb r1, [r0, #0x02]        @ right
    strb r1, [r0, #0x03]        @ left
    strb r1, [r0, #0x04]        @ attack: full at once
    strb r1, [r0, #0x05]        @ decay
    strb r1, [r0, #0x06]        @ sustain
    strb r1, [r0, #0x09]        @ envelope
    ldr r1, =wave
    str r1, [r0, #0x24]
    bx lr

@ r0 = frame number
driver_tick:
    push {r4, lr}
    mov r4, r0
    ldr r1, =SOUND_MAIN_RAM
    mov lr, pc
    bx r1
    cmp r4, #0
    ldreq r0, =CHANNEL
    moveq r1, #0x01             @ after the first call the note sustains
    streqb r1, [r0]
    pop {r4, lr}
    bx lr
    .ltorg

@ The pool by which the driver is recognised.
    .balign 4
    .word 0x03007FF0
    .ascii "Smsh"
    .word SOUND_MAIN_RAM
    .word 0x04000006
    .word 0x350

    .balign 4
wave:
    .word 0                     @ flags: no loop
    .word 0
    .word 0                     @ loop start
    .word voice_end - voice_fifo
voice_fifo:
    voice_data 0
voice_end:
