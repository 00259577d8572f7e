    .include "header.inc"
@ A framed notice window over the picture (see notice_window.inc). Then the
@ program spins, so every frame shows the same screen.
main:
    mov r12, #0x04000000
    .include "notice_window.inc"
spin:
    b spin
    .ltorg
