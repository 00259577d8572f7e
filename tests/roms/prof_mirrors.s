    .include "header.inc"
@ Profile fixture: sounds a tone at once (so the profile run ends early),
@ then runs one IWRAM routine at each of its 512 mirrors in turn, for ever.
    .arm
main:
    .include "tone.inc"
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
