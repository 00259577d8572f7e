    .include "header.inc"
@ Disassembly fixture: an ARM stub that enters Thumb code holding a long
@ branch pair, an immediate move and an idle self-branch.
main:
    add r0, pc, #1          @ address of thumb_code with the Thumb bit
    bx r0
    .thumb
thumb_code:
    bl far
    movs r1, #5
far:
    b far
