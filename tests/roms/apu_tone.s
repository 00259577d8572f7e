    .include "header.inc"
@ Plays a steady tone on square 1 and idles: 50 % duty at volume 15,
@ frequency value 2032 (one duty step every 256 cycles, i.e. per audio
@ sample), sent to both sides at full master and PSG volume.
main:
    ldr r0, =0x04000000
    mov r1, #0x80
    strh r1, [r0, #0x84]    @ SOUNDCNT_X: sound on
    ldr r1, =0x1177
    strh r1, [r0, #0x80]    @ SOUNDCNT_L: square 1 left and right, volume 7 each
    mov r1, #0x02
    strh r1, [r0, #0x82]    @ SOUNDCNT_H: PSG at full volume
    ldr r1, =0xF080
    strh r1, [r0, #0x62]    @ SOUND1CNT_H: duty 2, volume 15, no envelope steps
    ldr r1, =0x87F0
    strh r1, [r0, #0x64]    @ SOUND1CNT_X: frequency 2032, trigger
idle:
    b idle
    .ltorg
