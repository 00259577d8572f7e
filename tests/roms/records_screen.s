    .include "header.inc"
@ The game's own records laid out in guest memory the way the second
@ release keeps them, one screen at a time: the byte at EWRAM 0x0203FF00,
@ written before the first instruction runs, picks the screen.
@
@ Screen 0, a dialogue waiting for its key: the active window pointer names
@ a kind-6 window record that is live and takes A. Every pass the program
@ calls the game's dialogue routine (its code stands at the image offsets
@ the mouse checks); the routine reads the keys from a record that nothing
@ ever writes, so only the mouse's advance at the routine's key test can
@ end the wait. The backdrop is red while the dialogue waits, and turns
@ green, with the window closed, once it advanced.
@
@ Screen 1, a two-option prompt in a notice window: the framed window-0
@ panel of notice_window.inc, the two options' glyphs on BG2 (map row 8,
@ columns 6 and 16: native x 48 and 128, y 64) and the game's cursor sprite
@ (tile 0x124) on the first. Each frame the program moves the cursor with
@ the Left and Right keys newly pressed, and A confirms the option under it:
@ the backdrop turns yellow for the first, blue for the second.
@
@ Screen 2, a long list on the status screen: the battle map on BG0/BG1,
@ the status layers on BG2/BG3, the status box's corner sprite, and the
@ right-hand panel framed in BG2's map from column 18 to the right edge,
@ rows 2-15 (native (144, 16)-(240, 128)). In it the game's kind-7 list
@ window object at column 19, y 24 shows 5 of its 12 entries from the
@ fourth; nothing moves afterwards.
    .equ IO, 0x04000000
    .equ SELECT, 0x0203FF00
    .equ ACTIVE_WINDOW, 0x0200918C  @ the game's active window pointer
    .equ WINDOW, 0x02004000         @ the dialogue's window record
    .equ KEYS, 0x02004100           @ the keys record the routine reads
    .equ WAITING, 0x001F
    .equ ADVANCED, 0x03E0
    .equ FIRST_X, 48
    .equ SECOND_X, 128
    .equ FIRST_CHOSEN, 0x03FF
    .equ SECOND_CHOSEN, 0x7C00
    .equ LIST, 0x02005020           @ the list object's handler word
    .equ BG2_MAP, 0x0600E000        @ BG2's map: screen block 28
main:
    mov r12, #IO
    ldr r0, =SELECT
    ldrb r0, [r0]
    cmp r0, #0
    beq dialogue
    cmp r0, #1
    beq prompt
    cmp r0, #2
    beq long_list
spin:
    b spin

dialogue:
    ldr r4, =0x05000000
    ldr r1, =WAITING
    strh r1, [r4]
    ldr r5, =WINDOW
    mov r1, #6                      @ kind: a dialogue window
    strb r1, [r5, #8]
    mov r1, #1                      @ live
    strb r1, [r5, #9]
    mov r1, #1                      @ it waits for A
    strb r1, [r5, #32]
    ldr r0, =ACTIVE_WINDOW
    str r5, [r0]
    mov r1, #0                      @ mode 0, nothing but the backdrop
    strh r1, [r12]
wait:
    ldr r1, =0x0801194D
    mov lr, pc
    bx r1
    cmp r0, #0
    beq wait
    ldr r1, =ADVANCED
    strh r1, [r4]
    mov r1, #12                     @ closed
    strb r1, [r5, #9]
    b spin
    .ltorg

prompt:
    .include "notice_window.inc"
    @ The glyph: tile 20 (BG2 shares the tiles at VRAM 0), a 4 x 4 block of
    @ colour 1 in its top-left corner.
    ldr r0, =0x06000000 + 20 * 32
    ldr r1, =0x00001111
    str r1, [r0]
    str r1, [r0, #4]
    str r1, [r0, #8]
    str r1, [r0, #12]
    ldr r0, =0x0600F000 + 8 * 64    @ BG2's map: screen block 30, row 8
    mov r1, #20
    strh r1, [r0, #2 * 6]
    strh r1, [r0, #2 * 16]
    ldr r1, =0x1E00
    strh r1, [r12, #0x0C]
    ldr r5, =0x07000000             @ the cursor: sprite 0, 8 x 8
    mov r1, #64
    strh r1, [r5]
    mov r1, #FIRST_X
    strh r1, [r5, #2]
    ldr r1, =0x124
    strh r1, [r5, #4]
    ldr r4, =0x05000000
    ldr r6, =0x3FF                  @ the keys of the last frame: none
prompt_frame:
    ldrh r1, [r12, #6]              @ wait for the next frame's line 160
    cmp r1, #160
    beq prompt_frame
1:  ldrh r1, [r12, #6]
    cmp r1, #160
    bne 1b
    ldr r0, =0x130
    ldrh r1, [r12, r0]
    bic r2, r6, r1                  @ released before, pressed now
    mov r6, r1
    tst r2, #0x10                   @ Right
    movne r3, #SECOND_X
    strneh r3, [r5, #2]
    tst r2, #0x20                   @ Left
    movne r3, #FIRST_X
    strneh r3, [r5, #2]
    tst r2, #1                      @ A
    beq prompt_frame
    ldrh r3, [r5, #2]
    cmp r3, #SECOND_X
    ldreq r1, =SECOND_CHOSEN
    ldrne r1, =FIRST_CHOSEN
    strh r1, [r4]
    b prompt_frame
    .ltorg

long_list:
    ldr r1, =0x1F00                 @ mode 0, BG0-BG3 and sprites
    strh r1, [r12]
    ldr r1, =0x4C03                 @ the battle map's two layers
    strh r1, [r12, #0x08]
    ldr r1, =0x4E02
    strh r1, [r12, #0x0A]
    ldr r1, =0x5C08                 @ the status layers
    strh r1, [r12, #0x0C]
    ldr r1, =0x4A09
    strh r1, [r12, #0x0E]
    @ The panel's frame tiles (5, 6, 9 and 10 of BG2's tiles at VRAM
    @ 0x8000) solid in colour 1 of palette 12.
    ldr r0, =0x05000000 + (12 * 16 + 1) * 2
    ldr r1, =0x2D6B
    strh r1, [r0]
    ldr r1, =0x11111111
    ldr r0, =0x06008000 + 5 * 32
    bl solid_tile
    bl solid_tile                   @ tile 6
    ldr r0, =0x06008000 + 9 * 32
    bl solid_tile
    bl solid_tile                   @ tile 10
    @ The panel's frame: top-left corner and top edge on row 2, bottom-left
    @ corner and bottom edge on row 15, each edge running to column 29.
    ldr r0, =BG2_MAP + 2 * 64 + 2 * 18
    ldr r1, =0xC005
    ldr r2, =0xC006
    bl frame_row
    ldr r0, =BG2_MAP + 15 * 64 + 2 * 18
    ldr r1, =0xC009
    ldr r2, =0xC00A
    bl frame_row
    @ Every sprite off but the status box's corner: palette 11, tile 0x1F0,
    @ flipped at (80, 104), so that the box spans (0, 104)-(88, 152).
    ldr r0, =0x07000000
    mov r1, #0x200
    mov r3, #128
1:  strh r1, [r0], #8
    subs r3, r3, #1
    bne 1b
    ldr r0, =0x07000000
    mov r1, #104
    strh r1, [r0]
    ldr r1, =0x1000 + 80
    strh r1, [r0, #2]
    ldr r1, =0xB1F0
    strh r1, [r0, #4]
    @ The list window object around its handler word.
    ldr r0, =LIST
    mov r1, #19                     @ column
    strb r1, [r0, #-0xD]
    mov r1, #8                      @ width in tiles
    strb r1, [r0, #-0xB]
    mov r1, #5                      @ rows shown
    strb r1, [r0, #-0xA]
    mov r1, #12                     @ entries
    strh r1, [r0, #-8]
    mov r1, #3                      @ the first entry shown
    strh r1, [r0, #-6]
    ldr r1, =0x08018FC5             @ the list handler
    str r1, [r0]
    sub r1, r0, #0x20               @ the object itself
    str r1, [r0, #4]
    mov r1, #152                    @ cursor x
    strh r1, [r0, #8]
    mov r1, #24                     @ y of the first row
    strh r1, [r0, #0xA]
    mov r1, #7                      @ kind 7, cursor on its first row
    strb r1, [r0, #0x10]
    b spin

@ r0 = a tile's first word, r1 = the word its 8 rows repeat; r0 ends at the
@ next tile.
solid_tile:
    mov r3, #8
1:  str r1, [r0], #4
    subs r3, r3, #1
    bne 1b
    bx lr

@ r0 = the map entry of the row's corner, r1 = the corner, r2 = the edge,
@ written on to column 29.
frame_row:
    strh r1, [r0], #2
    mov r3, #11
1:  strh r2, [r0], #2
    subs r3, r3, #1
    bne 1b
    bx lr
    .ltorg

@ The dialogue routine: r3 = the active window, r0 = its input mask and the
@ keys pressed; nonzero when a key it waits for was pressed.
    .thumb
    .org 0x1194C - 0xC0
dialogue_routine:
    push {r4, r5, lr}
    .hword 0x4803                   @ ldr r0, [pc, #12]: the pointer's address
    ldr r3, [r0]
    .hword 0x1C05                   @ mov r5, r0
    b key_test
    .org 0x1195C - 0xC0
    .word ACTIVE_WINDOW

    .org 0x11AA4 - 0xC0
key_test:
    .hword 0x4813                   @ ldr r0, [pc, #0x4C]: the keys record
    ldrh r0, [r0, #2]
    ldr r3, [r5]
    ldrh r2, [r3, #0x20]
    and r2, r0
    cmp r2, #0
    mov r0, r2
    pop {r4, r5}
    pop {r3}
    bx r3
    .org 0x11AF4 - 0xC0
    .word KEYS

    .org 0x11B28 - 0xC0             @ the kind-7 key test
    .hword 0x4807, 0x682A, 0x8841, 0x8C10, 0x4008
    .arm

@ The code words the mouse verifies before it acts: the list handler, the
@ battle code and the list routines, in image order.
    .org 0x18FC4 - 0xC0
    .word 0xB087B570, 0x1C231C04, 0x20047C26
    .org 0x25CEC - 0xC0
    .word 0x4657B5F0
    .org 0x26346 - 0xC0
    .hword 0x9900, 0x8988
    .org 0x29944 - 0xC0
    .word 0x1C05B570, 0x0C090409, 0x36581C2E
    .org 0x299DC - 0xC0
    .word 0x0E210624
    .hword 0x1C30
