@ Code discovery fixture: ARM and Thumb code with literal pools, BL pairs,
@ conditional, computed and interworking branches, and a Thumb routine that
@ the program copies to IWRAM at 0x03000000. Every routine sits at a fixed
@ offset so the expected block list can name its addresses.
    .include "header.inc"
    .arm
main:                               @ 0x080000c0
    ldr r0, lit_thumb               @ pointer to Thumb code: followed
    ldr r1, lit_arm                 @ pointer to ARM code: followed
    ldr r2, lit_ram                 @ pointer to IWRAM code: only when seeded
    ldr r3, lit_odd                 @ bit 1 set: not code
    bl arm_sub                      @ target and return address
    cmp r0, #0                      @ 0x080000d4
    beq skip
    bx r0                           @ 0x080000dc: register target, not followed
skip:
    mov pc, lr                      @ 0x080000e0
lit_thumb:  .word thumb_entry + 1
lit_arm:    .word arm_helper
lit_ram:    .word 0x03000001
lit_odd:    .word 0x08000302

    .org 0x80
arm_sub:                            @ 0x08000140
    add r0, r0, #1
    subs r1, r1, #1
    bne arm_sub                     @ backward, conditional
    ldr pc, [sp], #4                @ 0x0800014c: return through a load of r15

    .org 0xc0
arm_helper:                         @ 0x08000180
    add r2, pc, #0
    ldr pc, [r2, r1, lsl #2]        @ jump table: not followed
    .word table_code                @ 0x08000188: a table entry, not a literal load
    .word 0
table_code:                         @ 0x08000190: reachable only through the table
    mov r0, r0
    bx lr

    .org 0x140
    .thumb
thumb_entry:                        @ 0x08000200
    push {r4, lr}
    ldr r0, lit_far                 @ Thumb literal: ARM code, followed
    bl thumb_fn                     @ 0x08000204: BL pair
    cmp r0, #1                      @ 0x08000208
    bgt 1f
    bx r0                           @ 0x0800020c
1:  pop {r4, pc}                    @ 0x0800020e
lit_far:    .word arm_far           @ 0x08000210

    .org 0x180
thumb_fn:                           @ 0x08000240
    mov r1, #3
2:  sub r1, #1                      @ 0x08000242
    bne 2b                          @ into the middle of this block
    b thumb_tail                    @ 0x08000246
    .org 0x190
thumb_tail:                         @ 0x08000250
    bx lr

    .org 0x2c0
    .arm
arm_far:                            @ 0x08000380
    mov r0, #0
    bxne lr                         @ conditional BX falls through
    bx lr                           @ 0x08000388

    .org 0x300
far_only_from_ram:                  @ 0x080003c0: named only by a literal in RAM code
    bx lr

    .org 0x340
    .thumb
ram_code:                           @ runs at 0x03000000 (image 0x08000400)
    add r0, #1
    cmp r0, #10
    blt ram_code                    @ 0x03000004
    ldr r1, ram_lit                 @ 0x03000006: RAM literals are not followed
    b ram_next                      @ 0x03000008
    .align 2
ram_lit:    .word far_only_from_ram
ram_next:                           @ 0x03000010
    bx r1
ram_code_end:

    .org 0x1408
    .thumb
sprite_code:                        @ 0x080014c8: inside the sprite routines' range
    ldr r2, [r1, #4]
    str r0, [r1]
    swi 5
