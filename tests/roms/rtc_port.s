    .include "header.inc"
@ Talks to the cartridge clock through the GPIO port the way games do: sets
@ 24-hour mode, then reads date and time into IWRAM 0x03000000-0x03000006
@ and leaves 0xAA at 0x03000010 when done.
main:
    b start
    .space 12               @ 0xC4-0xCF: the port hides the image bytes here
start:
    ldr r4, =0x080000C4
    mov r0, #1
    strh r0, [r4, #4]       @ control: the port can be read back

    bl begin                @ status register := 0x40 (24-hour mode)
    mov r0, #0x62
    bl send_byte
    mov r0, #0x40
    bl send_byte
    bl end_transfer

    bl begin                @ read date and time: seven bytes
    mov r0, #0x65
    bl send_byte
    mov r0, #5
    strh r0, [r4, #2]       @ data pin becomes an input
    ldr r6, =0x03000000
    mov r7, #7
1:  bl receive_byte
    strb r0, [r6], #1
    subs r7, r7, #1
    bne 1b
    bl end_transfer

    ldr r6, =0x03000010
    mov r0, #0xAA
    strb r0, [r6]
idle:
    b idle

begin:
    mov r1, #7
    strh r1, [r4, #2]       @ console drives SCK, SIO and CS
    mov r1, #1
    strh r1, [r4]           @ SCK high, CS low
    mov r1, #5
    strh r1, [r4]           @ CS rises
    bx lr

end_transfer:
    mov r1, #1
    strh r1, [r4]           @ CS falls
    bx lr

@ Sends r0, most significant bit first.
send_byte:
    mov r2, #7
1:  mov r3, r0, lsr r2
    and r3, r3, #1
    mov r3, r3, lsl #1
    orr r3, r3, #4          @ CS high, SCK low, data bit
    strh r3, [r4]
    orr r3, r3, #1          @ SCK rises: the chip takes the bit
    strh r3, [r4]
    subs r2, r2, #1
    bpl 1b
    bx lr

@ Returns the next byte in r0, most significant bit first.
receive_byte:
    mov r0, #0
    mov r2, #8
1:  mov r3, #4
    strh r3, [r4]           @ SCK low
    mov r3, #5
    strh r3, [r4]           @ SCK rises: the chip drives the next bit
    ldrh r3, [r4]
    mov r3, r3, lsr #1
    and r3, r3, #1
    orr r0, r3, r0, lsl #1
    subs r2, r2, #1
    bne 1b
    bx lr

    .ltorg
    .align 2
    .ascii "SIIRTC_V"
