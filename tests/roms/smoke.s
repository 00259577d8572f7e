@ Smallest fixture: sets r0 and parks in an idle self-branch.
    .include "header.inc"
main:
    mov r0, #42
idle:
    b idle
