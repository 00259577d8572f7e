    .include "header.inc"
@ A stand-in for the game's in-house driver: its mixer is copied to IWRAM
@ with the opening instructions, entry frame, literal pool, key routines and
@ interpolating loops by which the shadow recognises it. Every frame the
@ driver moves its one effect voice to where the FIFO stream now is and
@ calls the mixer's entry. The FIFO plays the voice's own signed samples.
    .include "fifo_voice.inc"

    .equ MIXER, 0x03001000
    .equ STATE, 0x03002000
    .equ MUSIC_GATE, 0x03002100
    .equ CHUNK, 0x03002200
    .equ FX_VOLUME, 0x03002300
    .equ TUNE_VOLUME, 0x03002304
    .equ VOLUME_TABLE, 0x03002310
    .equ FX_VOICES, 0x03003000
    .equ MUSIC_VOICES, 0x03003400
    .equ INSTRUMENT, 0x03003800
    .equ MIXER_ENTRY, MIXER + 16    @ past the mixer's opening instructions

driver_init:
    push {r4, lr}
    ldr r0, =MIXER
    ldr r1, =mixer_code
    ldr r2, =mixer_code_end
    bl copy_words
    ldr r0, =CHUNK
    ldr r1, =SAMPLES_PER_FRAME
    str r1, [r0]
    ldr r0, =FX_VOLUME
    mov r1, #128
    strb r1, [r0]
    strb r1, [r0, #4]           @ tune volume
    ldr r0, =INSTRUMENT
    mov r1, #0
    str r1, [r0, #20]           @ no loop
    ldr r1, =voice_end
    str r1, [r0, #24]
    ldr r0, =FX_VOICES
    mov r1, #0x11
    strb r1, [r0, #0]           @ playing
    mov r1, #128
    strb r1, [r0, #3]           @ voice volume
    mov r1, #0x80
    strb r1, [r0, #6]           @ an effect voice
    mov r1, #0x800000
    str r1, [r0, #8]            @ one byte per driver sample
    mov r1, #0x80000
    str r1, [r0, #20]           @ full envelope
    ldr r1, =INSTRUMENT
    str r1, [r0, #32]
    pop {r4, lr}
    bx lr

@ r0 = frame number
driver_tick:
    push {r4-r7, lr}            @ the mixer's entry uses r4-r7 freely
    ldr r1, =SAMPLES_PER_FRAME
    mul r2, r0, r1
    ldr r1, =voice_fifo
    add r2, r2, r1
    ldr r0, =FX_VOICES
    str r2, [r0, #12]           @ current sample
    ldr r1, =MIXER_ENTRY
    mov lr, pc
    bx r1
    pop {r4-r7, lr}
    bx lr
    .ltorg

@ The mixer as the driver copies it to IWRAM (position independent).
    .balign 4
mixer_code:
    .word 0xE92D4000, 0xE5C53003, 0xE5851024, 0xE5C57001
mixer_entry:
    sub sp, sp, #16
    str lr, [sp, #8]
    ldr r5, lit_state
    ldr r0, lit_fx_size
    ldr r1, lit_fx_voices
    ldr r2, lit_gate
    ldr r3, lit_music_size
    ldr r4, lit_music_voices
    ldr r6, lit_state
    ldr r7, lit_chunk
    bl mixer_mixing
    ldr lr, [sp, #8]
    add sp, sp, #16
    bx lr
lit_state:        .word STATE
lit_fx_size:      .word fx_table_size
lit_fx_voices:    .word FX_VOICES
lit_gate:         .word MUSIC_GATE
lit_music_size:   .word music_table_size
lit_music_voices: .word MUSIC_VOICES
lit_chunk:        .word CHUNK
mixer_fx_key:
    .word 0xE92D4000            @ stmfd sp!, {lr}
    ldr r11, lit_key_state
    ldr r11, [r11]
    ldr r10, lit_key_state
    add r10, r10, r11
    pop {lr}
    bx lr
mixer_music_key:
    .word 0xE92D4000            @ stmfd sp!, {lr}
    ldr r11, lit_key_state
    ldr r11, [r11]
    ldr r10, lit_key_state
    add r10, r10, r11
    pop {lr}
    bx lr
lit_key_state:    .word STATE
mixer_mixing:
    ldr r0, lit_fx_volume
    ldr r1, lit_tune_volume
    ldr r2, lit_volume_table
    bx lr
lit_fx_volume:    .word FX_VOLUME
lit_tune_volume:  .word TUNE_VOLUME
lit_volume_table: .word VOLUME_TABLE
@ The interpolating inner loop, once per output channel.
    .word 0xE1D010D0, 0xE1D020D1, 0xE0422001, 0xE0030296
    .word 0xE1D010D0, 0xE1D020D1, 0xE0422001, 0xE0030296
mixer_code_end:

fx_table_size:    .word 40
music_table_size: .word 40
    .ascii "AUDIO ERROR, AUDIO ERROR, "
    .balign 4
voice_fifo:
    voice_data 0
voice_end:
