    .include "header.inc"
@ Parks while an enabled interrupt is raised that the CPU does not take (IRQs
@ masked in the CPSR, IME on): the park is not final while it is pending.
main:
    msr cpsr_c, #0x9F       @ System mode, IRQs masked
    ldr r0, =0x04000000
    mov r1, #0x08
    strh r1, [r0, #4]       @ DISPSTAT: VBlank interrupt on
    add r2, r0, #0x200
    mov r1, #1
    strh r1, [r2]           @ IE: VBlank
    str r1, [r2, #8]        @ IME
wait:
    ldrh r3, [r2, #2]       @ IF
    tst r3, #1
    beq wait
park:
    b park
    .pool
