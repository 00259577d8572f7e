    .include "header.inc"
@ The BIOS Huffman call a hostile file makes: a size of 16 MiB - 1 in 1-bit
@ units, a tree table of the largest size that is one chain (every node's 0
@ child a leaf, its 1 child the next node), and a stream of 32-bit codes
@ (31 ones, then a zero) filling the rest of work RAM. Decoded on its face,
@ it would walk 4 billion tree steps in one instruction. After the call the
@ program counts frames at IWRAM 0x03000004 and marks 0x03000000, so a run
@ shows it carried on.
main:
    ldr r0, =stream_head
    ldr r1, =0x02000000
    ldr r2, =0x04000081      @ 129 words
    swi 0x0B0000            @ CpuSet, 32-bit units: header and tree to EWRAM
    ldr r0, =code_word
    ldr r1, =0x02000204      @ just after the tree
    ldr r2, =0x0100FF78      @ fill, 65400 words
    swi 0x0C0000            @ CpuFastSet fill: the stream, up to just below the end
    ldr r0, =0x02000000
    ldr r1, =0x06000000
    swi 0x130000            @ HuffUnComp into video RAM
    ldr r3, =0x03000000
    mov r1, #1
    str r1, [r3]
    ldr r0, =0x04000000
count:
    ldrh r1, [r0, #6]       @ VCOUNT
    cmp r1, #160
    bne count
    ldr r2, [r3, #4]
    add r2, r2, #1
    str r2, [r3, #4]
leave:
    ldrh r1, [r0, #6]
    cmp r1, #160
    beq leave
    b count
    .ltorg

    .align 2
code_word:
    .word 0xFFFFFFFE
stream_head:
    .word 0xFFFFFF21        @ Huffman, 1-bit units, 16 MiB - 1 bytes
    .byte 255               @ tree size: (255 + 1) * 2 bytes of table
    .rept 511
    .byte 0x80
    .endr
stream_head_end:
