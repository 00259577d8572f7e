    .include "header.inc"
@ Stand-ins for the game's save and load file screen routines at the
@ addresses the save slots drive, with the image words that identify the
@ game's file choice routines. Each call is logged in EWRAM at 0x02030000:
@ +0 call count, +1 input value, +2 state byte at entry. Two switches there
@ change the behaviour: +3 non-zero makes the routine loop for ever, +4
@ non-zero makes it refuse the file choice (the state byte stays).
@
@ Save screen: state 8 (ready) becomes 9 and "next" (0x0201C3CA) 0x2B.
@ Load screen: state 11 (ready) becomes 12 and "next" 0x2A; in the entry
@ step (state 4) input 1 keeps the state and input 2 moves it to 5.
main:
    b main

    .thumb
    .org 0x13D048 - 0xC0
    .thumb_func
save_screen:
    push {r4, r5, lr}
    bl log_call
    cmp r2, #8
    bne save_done
    ldrb r3, [r4, #4]
    cmp r3, #0
    bne save_done
    mov r2, #9
    strb r2, [r1]
    ldr r3, =0x0201C3CA
    mov r2, #0x2B
    strb r2, [r3]
save_done:
    pop {r4, r5}
    pop {r0}
    bx r0

    .thumb_func
@ Logs the call; returns the state byte in r2, the log base in r4 and the
@ input in r5. Loops here when the hang switch is set.
log_call:
    ldr r4, =0x03000002
    ldrh r5, [r4]
    ldr r4, =0x02030000
    ldrb r2, [r4]
    add r2, #1
    strb r2, [r4]
    strb r5, [r4, #1]
    ldrb r2, [r1]
    strb r2, [r4, #2]
    ldrb r3, [r4, #3]
    cmp r3, #0
    bne hang
    bx lr
hang:
    push {r0-r7}            @ scribbles on the scratch stack, then spins
spin:
    b spin
    .align 2
    .ltorg

    .org 0x13D7E6 - 0xC0
    .byte 0x61, 0x88, 0x01, 0x24, 0x0C, 0x40

    .org 0x13DD74 - 0xC0
    .thumb_func
load_screen:
    push {r4, r5, lr}
    bl log_call
    cmp r2, #11
    bne load_entry
    ldrb r3, [r4, #4]
    cmp r3, #0
    bne load_done
    mov r2, #12
    strb r2, [r1]
    ldr r3, =0x0201C3CA
    mov r2, #0x2A
    strb r2, [r3]
    b load_done
load_entry:
    cmp r2, #4
    bne load_done
    cmp r5, #2
    bne load_done
    mov r2, #5
    strb r2, [r1]
load_done:
    pop {r4, r5}
    pop {r0}
    bx r0
    .align 2
    .ltorg

    .org 0x13E9DC - 0xC0
    .byte 0x76, 0x88, 0x01, 0x2E, 0x4A, 0xD1
