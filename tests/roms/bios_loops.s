    .include "header.inc"
@ One BIOS call made over and over, the calls that returned counted in the
@ halfword at IWRAM 0x03000000. The keys held at the start choose the call:
@ A a CpuSet fill of words, B a CpuFastSet fill, Select a BitUnPack of 1-bit
@ units to words, Start an LZ77 decompression, Right a run-length one, all
@ into work RAM, Left a RAM reset (never of IWRAM, which holds the count).
@ Each call is of a moderate size, or of the largest size its operands can
@ give while L is held too.
    .equ KEYINPUT, 0x04000130
    .equ COUNT, 0x03000000
    .equ DEST, 0x02000000
main:
    ldr r0, =KEYINPUT
    ldrh r4, [r0]
    mvn r4, r4                  @ keys held as set bits
    ldr r5, =COUNT
    mov r6, #0
    str r6, [r5]
    tst r4, #0x200              @ L: the largest sizes
    ldreq r7, =moderate
    ldrne r7, =largest
again:
    ldr r1, =DEST
    tst r4, #0x01
    bne cpu_set
    tst r4, #0x02
    bne fast_set
    tst r4, #0x04
    bne unpack
    tst r4, #0x08
    bne lz77
    tst r4, #0x10
    bne run_length
    tst r4, #0x20
    bne ram_reset
    b again
cpu_set:
    ldr r0, =fill_word
    ldr r2, [r7]
    swi 0x0B0000
    b counted
fast_set:
    ldr r0, =fill_word
    ldr r2, [r7, #4]
    swi 0x0C0000
    b counted
unpack:
    ldr r0, =fill_word
    ldr r2, [r7, #8]
    swi 0x100000
    b counted
lz77:
    ldr r0, [r7, #12]
    swi 0x110000
    b counted
run_length:
    ldr r0, [r7, #16]
    swi 0x140000
    b counted
ram_reset:
    ldr r0, [r7, #20]
    swi 0x010000
counted:
    ldrh r6, [r5]
    add r6, r6, #1
    strh r6, [r5]
    b again
    .ltorg

    .align 2
@ Per size: the CpuSet control, the CpuFastSet control, the BitUnPack
@ record, the LZ77 stream, the run-length stream, the RAM reset's areas.
moderate:
    .word 0x05001000            @ fill, words, 4096 units
    .word 0x01004000            @ fill, 16384 words
    .word unpack_moderate
    .word lz77_moderate
    .word rl_moderate
    .word 0x08                  @ video RAM
largest:
    .word 0x051FFFFF            @ fill, words, 2 Mi - 1 units
    .word 0x011FFFFF            @ fill, rounded up to 2 Mi words
    .word unpack_largest
    .word lz77_largest
    .word rl_largest
    .word 0x9D                  @ all but IWRAM, and a forced blank
fill_word:
    .word 0x12345678
unpack_moderate:                @ 512 bytes of 1-bit units to 32-bit units
    .hword 512
    .byte 1, 32
    .word 0
unpack_largest:                 @ 65535 bytes
    .hword 0xFFFF
    .byte 1, 32
    .word 0
@ Streams of literals only (every flag byte 0), zero bytes past the header
@ as far as the decoder reads into the image.
lz77_moderate:
    .word 0x00100010            @ LZ77, 4096 bytes
    .fill 4800, 1, 0
lz77_largest:
    .word 0xFFFFFF10            @ 16 MiB - 1, held to work RAM's 256 KiB
rl_moderate:
    .word 0x00100030            @ run length, 4096 bytes: one literal per flag
    .fill 8400, 1, 0
rl_largest:
    .word 0xFFFFFF30
    .fill 16, 1, 0
