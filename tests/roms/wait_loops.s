    .include "header.inc"
@ Waiting loops of several forms, one per case, for the interpreter's tests
@ of fast-forwarded waits. The case number is the word at 0x02000000 when
@ the program starts (the test writes it before the first step).
@
@ Every case repeats forever: wait in its loop, then read timer 0 (which
@ counts every cycle, so any difference in the time the wait took shows),
@ keep that reading in a ring of 64 words at 0x03000100, count the passes
@ at 0x03000020 and make the count the backdrop colour, so the frames show
@ when each pass ended.
    .equ IO, 0x04000000
    .equ DISPSTAT, 0x04
    .equ VCOUNT, 0x06
    .equ TM0CNT, 0x100
    .equ IE, 0x200
    .equ IF, 0x202
    .equ IME, 0x208
    .equ FLAG, 0x03000010       @ set by the interrupt handler
    .equ COUNT, 0x03000020
    .equ RING, 0x03000100
    .equ SCRATCH, 0x03000040
main:
    ldr r0, =0x02000000
    ldr r11, [r0]
    mov r12, #IO
    ldr r0, =0x03007FFC
    ldr r1, =irq_handler
    str r1, [r0]
    mov r1, #0x80
    orr r1, r1, #0x00800000     @ TM0CNT_H: on, every cycle
    str r1, [r12, #TM0CNT]
    ldr r10, =COUNT
    ldr r9, =0x05000000
    mov r8, #0
    cmp r11, #10
    ldrlo pc, [pc, r11, lsl #2]
    b .
    .word vcount_arm, dispstat_bit, if_bit, ram_flag, counted, timeout, stores, thumb_entry
    .word thumb_timeout_entry, reads_its_count

@ r1 = VCOUNT until the first line of VBlank, then wait it out.
vcount_arm:
    ldrh r1, [r12, #VCOUNT]
    cmp r1, #160
    bne vcount_arm
    bl pass_done
1:  ldrh r1, [r12, #VCOUNT]
    cmp r1, #160
    beq 1b
    b vcount_arm

@ DISPSTAT's VBlank bit, set and then clear again.
dispstat_bit:
    ldrh r1, [r12, #DISPSTAT]
    tst r1, #1
    beq dispstat_bit
    bl pass_done
1:  ldrh r1, [r12, #DISPSTAT]
    tst r1, #1
    bne 1b
    b dispstat_bit

@ IF's HBlank bit with the interrupt itself off, acknowledged each line.
if_bit:
    mov r1, #0x10
    strh r1, [r12, #DISPSTAT]   @ HBlank interrupt requests on
    add r2, r12, #IE
1:  ldrh r1, [r2, #2]
    ands r1, r1, #2
    beq 1b
    strh r1, [r2, #2]
    bl pass_done
    b 1b

@ A word in work RAM that the VBlank interrupt handler sets.
ram_flag:
    mov r1, #0x08
    strh r1, [r12, #DISPSTAT]   @ VBlank interrupt requests on
    add r2, r12, #IE
    mov r1, #1
    strh r1, [r2]
    str r1, [r2, #IME - IE]
    ldr r3, =FLAG
1:  ldr r1, [r3]
    cmp r1, #0
    beq 1b
    mov r1, #0
    str r1, [r3]
    bl pass_done
    b 1b

@ Counts its passes while it waits: each pass differs, none may be skipped.
@ (This case, the stores and the one that reads its count hold no loop that
@ only waits.)
counted:
    mov r4, #0
1:  add r4, r4, #1
    ldrh r1, [r12, #VCOUNT]
    cmp r1, #100
    bne 1b
    str r4, [r10, #4]
    bl pass_done
2:  add r4, r4, #1
    ldrh r1, [r12, #VCOUNT]
    cmp r1, #100
    beq 2b
    b counted

@ Gives up after a number of passes (which mostly runs out before the line
@ comes): only the count differs from pass to pass.
timeout:
    ldr r4, =300
1:  subs r4, r4, #1
    beq 2f
    ldrh r1, [r12, #VCOUNT]
    cmp r1, #50
    bne 1b
2:  str r4, [r10, #4]
    bl pass_done
    b timeout

@ Stores what it reads on every pass: not a waiting loop.
stores:
    ldr r3, =SCRATCH
1:  ldrh r1, [r12, #VCOUNT]
    strh r1, [r3]
    cmp r1, #160
    bne 1b
    bl pass_done
2:  ldrh r1, [r12, #VCOUNT]
    strh r1, [r3]
    cmp r1, #160
    beq 2b
    b 1b

@ A timeout whose count is also what the line is compared with: the passes
@ differ in more than the count.
reads_its_count:
    ldr r4, =300
1:  subs r4, r4, #1
    beq 2f
    ldrh r1, [r12, #VCOUNT]
    cmp r1, r4
    bne 1b
2:  str r4, [r10, #4]
    bl pass_done
    b reads_its_count

thumb_entry:
    ldr r0, =thumb_wait + 1
    bx r0

thumb_timeout_entry:
    ldr r0, =thumb_timeout + 1
    bx r0

@ Records the pass: timer 0 into the ring, the count, the backdrop colour.
pass_done:
    add r5, r12, #TM0CNT
    ldrh r5, [r5]
    and r6, r8, #63
    ldr r7, =RING
    str r5, [r7, r6, lsl #2]
    add r8, r8, #1
    str r8, [r10]
    strh r8, [r9]
    bx lr

irq_handler:                    @ ARM; r0 = 0x04000000
    add r1, r0, #0x200
    ldrh r2, [r1, #2]
    strh r2, [r1, #2]
    ldr r3, =FLAG
    mov r2, #1
    str r2, [r3]
    bx lr
    .ltorg

@ The line counter in Thumb code, its address from the literal pool inside
@ the loop.
    .thumb
    .thumb_func
thumb_wait:
    ldr r0, =IO + VCOUNT
    ldrh r1, [r0]
    cmp r1, #160
    bne thumb_wait
    bl thumb_pass_done
1:  ldr r0, =IO + VCOUNT
    ldrh r1, [r0]
    cmp r1, #160
    beq 1b
    b thumb_wait

@ The timeout in Thumb code, where the count is `sub rd, #imm`.
    .thumb_func
thumb_timeout:
    ldr r0, =IO + VCOUNT
    ldr r4, =300
1:  sub r4, #1
    beq 2f
    ldrh r1, [r0]
    cmp r1, #50
    bne 1b
2:  mov r3, r10
    str r4, [r3, #4]
    bl thumb_pass_done
    b thumb_timeout

@ Into ARM state for `pass_done`, which returns through LR to Thumb.
    .align 2
thumb_pass_done:
    bx pc
    nop
    .arm
    b pass_done
    .ltorg
