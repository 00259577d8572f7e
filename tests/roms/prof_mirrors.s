    .include "header.inc"
@ Profile fixture: sounds a tone at once (so the profile run ends early),
@ then runs one IWRAM routine at each of its 512 mirrors in turn, for ever.
    .arm
main:
    ldr r0, =0x04000000
    mov r1, #0x80
    strh r1, [r0, #0x84]            @ SOUNDCNT_X: sound on
    ldr r1, =0x1177
    strh r1, [r0, #0x80]            @ SOUNDCNT_L: square 1 both sides
    mov r1, #0x02
    strh r1, [r0, #0x82]            @ SOUNDCNT_H: PSG at full volume
    ldr r1, =0xF080
    strh r1, [r0, #0x62]            @ SOUND1CNT_H: duty 2, volume 15
    ldr r1, =0x87F0
    strh r1, [r0, #0x64]            @ SOUND1CNT_X: frequency 2032, trigger
    adr r1, walker
    mov r2, #0x03000000
    ldmia r1, {r3-r7}
    stmia r2, {r3-r7}
    mov r1, #0
    bx r2
    .ltorg
walker:                             @ copied to 0x03000000
    add r1, r1, #0x8000             @ the next mirror, within the 16 MiB region
    mov r1, r1, lsl #8
    mov r1, r1, lsr #8
    orr r0, r1, #0x03000000
    bx r0
