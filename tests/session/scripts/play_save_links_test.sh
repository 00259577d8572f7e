#!/bin/sh
# Links beside the cartridge save, made the ways a player meets them: a save
# pack unpacked with tar beside the image whose backup or save is a link to
# a file of the player's, a lock file that is a link, the player's own link
# to a save kept in a synced folder, and another game's lone save beside the
# image; a pack's save that links to another of the player's saves; the
# copies of the save that an input recording and a debug session make; a
# pipe or a hard link where the save's backup goes; slot files that are hard
# links to another Saves folder's. Nothing is ever written through a link
# the player did not make as the save itself; the player's own link keeps
# receiving the saves and is named.
# Usage: play_save_links_test.sh ZOLVAK IMAGE WORKDIR (SDL's offscreen driver).
set -u
HERE=$(dirname "$0")
. "$HERE/play_common.sh"
begin_test "$1" "$2" "$3" sram.gba
export SDL_VIDEODRIVER=offscreen
# No desktop: a file dialog counts as Cancel.
unset DISPLAY WAYLAND_DISPLAY

# play_briefly FOLDER: plays FOLDER/sram.gba (its output in LOGS); a session
# that opens its window plays 3 s and is ended by SIGTERM. Its exit status
# is in PLAYED.
play_briefly() {
    LOGS="$DIR/logs-$(basename "$1")"
    mkdir -p "$LOGS"
    start_play "$LOGS" "$1/sram.gba" --status --interp
    n=0
    while kill -0 "$PLAY_PID" 2>/dev/null && ! grep -q '^STATUS playing$' "$LOGS/out"; do
        n=$((n + 1))
        [ "$n" -lt 600 ] || fail "no STATUS line after 60 s"
        sleep 0.1
    done
    if grep -q '^STATUS playing$' "$LOGS/out"; then
        sleep 3
        kill -TERM "$PLAY_PID" 2>/dev/null
    fi
    wait "$PLAY_PID"
    PLAYED=$?
}

# A file of the player's that a pack's links point at.
mkdir -p "$DIR/home/.ssh"
printf 'ssh-ed25519 AAAAC3Nz player@host\n' > "$DIR/home/.ssh/authorized_keys"
printf 'PRIVATE KEY\n' > "$DIR/home/.ssh/id_ed25519"
chmod 600 "$DIR/home/.ssh/authorized_keys" "$DIR/home/.ssh/id_ed25519"
cp -p "$DIR/home/.ssh/authorized_keys" "$DIR/keys.before"
cp -p "$DIR/home/.ssh/id_ed25519" "$DIR/id.before"

# unpack NAME: a tar made in DIR/pack-NAME, unpacked beside a copy of the image
# in DIR/NAME.
unpack() {
    (cd "$DIR/pack-$1" && tar cf "$DIR/$1.tar" .) || fail "tar of $1"
    mkdir "$DIR/$1"
    cp "$DIR/sram.gba" "$DIR/$1/"
    (cd "$DIR/$1" && tar xf "$DIR/$1.tar") || fail "untar of $1"
}

unchanged() {
    cmp -s "$DIR/home/.ssh/authorized_keys" "$DIR/keys.before" ||
        fail "$1: authorized_keys was written through a link"
    cmp -s "$DIR/home/.ssh/id_ed25519" "$DIR/id.before" ||
        fail "$1: the private key was written through a link"
    [ "$(stat -c %a "$DIR/home/.ssh/authorized_keys")" = 600 ] || fail "$1: key file mode changed"
}

# 1. The pack's backup is a link to authorized_keys.
mkdir "$DIR/pack-bak"
head -c 65536 /dev/zero | tr '\0' 'P' > "$DIR/pack-bak/sram.sav"
ln -s ../home/.ssh/authorized_keys "$DIR/pack-bak/sram.sav.bak"
unpack bak
[ -L "$DIR/bak/sram.sav.bak" ] || fail "the tar did not hold the link"
play_briefly "$DIR/bak"
unchanged "backup link"
[ "$PLAYED" -ne 0 ] || { cat "$LOGS/err"; fail "a session with a linked backup ran"; }
grep -qx "error: $DIR/bak/sram.sav.bak: a symbolic link; remove it, a save's backup is never written through a link" \
    "$LOGS/err" || { cat "$LOGS/err"; fail "no clear refusal of the linked backup"; }
grep -q "^STATUS error $DIR/bak/sram.sav.bak: a symbolic link" "$LOGS/out" ||
    fail "the launcher got no STATUS line for the refusal"

# 2. The pack's save is a link to the private key.
mkdir "$DIR/pack-key"
ln -s ../home/.ssh/id_ed25519 "$DIR/pack-key/sram.sav"
unpack key
play_briefly "$DIR/key"
unchanged "save link"
[ ! -e "$DIR/key/sram.sav.bak" ] || fail "the key was copied into sram.sav.bak"
[ "$PLAYED" -ne 0 ] || { cat "$LOGS/err"; fail "a session with a save linked to a key ran"; }
grep -qx "error: $DIR/key/sram.sav: a link to ../home/.ssh/id_ed25519, which is not a save file; the save is never written through it" \
    "$LOGS/err" || { cat "$LOGS/err"; fail "no clear refusal of the linked save"; }

# 3. The save's lock file is a link.
mkdir "$DIR/pack-lock"
ln -s ../home/.ssh/authorized_keys "$DIR/pack-lock/sram.sav.lock"
unpack lock
play_briefly "$DIR/lock"
unchanged "lock link"
[ "$PLAYED" -ne 0 ] || { cat "$LOGS/err"; fail "a session with a linked lock file ran"; }
grep -qx "error: $(realpath "$DIR/lock")/sram.sav.lock: a symbolic link; no lock is taken through it" \
    "$LOGS/err" || { cat "$LOGS/err"; fail "no clear refusal of the linked lock"; }

# 4. The player's own link to a save in a synced folder: written there, in
# place, the link kept, the backup beside it and as private as the save.
mkdir "$DIR/synced" "$DIR/own"
# Erased backup memory: the test program writes its patterns over it.
head -c 65536 /dev/zero | tr '\0' '\377' > "$DIR/synced/sram.sav"
chmod 600 "$DIR/synced/sram.sav"
cp "$DIR/synced/sram.sav" "$DIR/synced.before"
cp "$DIR/sram.gba" "$DIR/own/"
ln -s "$DIR/synced/sram.sav" "$DIR/own/sram.sav"
play_briefly "$DIR/own"
[ "$PLAYED" -eq 0 ] || { cat "$LOGS/err"; fail "the session on a linked save ended with $PLAYED"; }
[ -L "$DIR/own/sram.sav" ] || fail "the player's link was replaced by a plain file"
cmp -s "$DIR/synced/sram.sav" "$DIR/synced.before" && fail "the synced save was not written"
[ "$(wc -c < "$DIR/synced/sram.sav")" -eq 65536 ] || fail "the synced save has the wrong size"
cmp -s "$DIR/synced/sram.sav.bak" "$DIR/synced.before" || fail "no backup beside the synced save"
[ "$(stat -c %a "$DIR/synced/sram.sav")" = 600 ] || fail "the synced save became readable by others"
[ "$(stat -c %a "$DIR/synced/sram.sav.bak")" = 600 ] || fail "the backup is readable by others"
[ "$(ls "$DIR/own" | tr '\n' ' ')" = "sram.gba sram.sav " ] ||
    fail "files were left beside the link: $(ls "$DIR/own")"
[ "$(ls "$DIR/synced" | tr '\n' ' ')" = "sram.sav sram.sav.bak " ] ||
    fail "files were left in the synced folder: $(ls "$DIR/synced")"

# 5. Another game's lone save beside the image is left alone: nobody picked
# it, so a new save starts under the image's name.
mkdir "$DIR/other"
cp "$DIR/sram.gba" "$DIR/other/"
head -c 32768 /dev/zero | tr '\0' 'O' > "$DIR/other/another-game.sav"
cp "$DIR/other/another-game.sav" "$DIR/other.before"
play_briefly "$DIR/other"
[ "$PLAYED" -eq 0 ] || { cat "$LOGS/err"; fail "the session beside another save ended with $PLAYED"; }
cmp -s "$DIR/other/another-game.sav" "$DIR/other.before" || fail "another game's save was written"
[ -f "$DIR/other/sram.sav" ] || fail "no new save beside the image"
grep -q 'independent of ROM name' "$LOGS/err" && fail "another game's save was taken unasked"

# 6. An input recording (ZOLVAK_RECORD_INPUT) whose save copy, or whose
# recording, is a link to a file of the player's: refused, nothing written.
for planted in keys.txt.sav keys.txt; do
    rm -rf "$DIR/rec"
    mkdir "$DIR/rec"
    cp "$DIR/sram.gba" "$DIR/rec/"
    head -c 65536 /dev/zero | tr '\0' 'R' > "$DIR/rec/sram.sav"
    ln -s ../home/.ssh/id_ed25519 "$DIR/rec/$planted"
    ZOLVAK_RECORD_INPUT="$DIR/rec/keys.txt" play_briefly "$DIR/rec"
    unchanged "recording with $planted a link"
    [ "$PLAYED" -ne 0 ] || { cat "$LOGS/err"; fail "a recording with $planted a link ran"; }
    grep -q "$DIR/rec/$planted: a symbolic link; nothing is written through it" "$LOGS/err" ||
        { cat "$LOGS/err"; fail "no clear refusal of $planted as a link"; }
done

# 7. QORV_DEBUG's copy of the save, in a debug folder that is a link to the
# player's .ssh: refused, nothing copied there.
mkdir "$DIR/debug"
cp "$DIR/sram.gba" "$DIR/debug/"
head -c 65536 /dev/zero | tr '\0' 'D' > "$DIR/debug/sram.sav"
ln -s ../home/.ssh "$DIR/debug/qorv-debug-saves"
ls "$DIR/home/.ssh" > "$DIR/ssh.before"
QORV_DEBUG=1 play_briefly "$DIR/debug"
[ "$PLAYED" -ne 0 ] || { cat "$LOGS/err"; fail "a debug session with a linked copy folder ran"; }
ls "$DIR/home/.ssh" | cmp -s - "$DIR/ssh.before" || fail "a debug copy was written into .ssh"
grep -q "qorv-debug-saves: a symbolic link; nothing is written through it" "$LOGS/err" ||
    { cat "$LOGS/err"; fail "no clear refusal of the linked debug folder"; }
# 8. A save pack's save that links to another of the player's saves, in
# the same folder or in another: refused, the other save never loaded nor
# written, in two launches running.
mkdir "$DIR/pack-another" "$DIR/pack-elsewhere"
ln -s "Another Game (USA).sav" "$DIR/pack-another/sram.sav"
ln -s ../other-game/Other.sav "$DIR/pack-elsewhere/sram.sav"
mkdir "$DIR/another" "$DIR/elsewhere" "$DIR/other-game"
head -c 65536 /dev/zero | tr '\0' 'G' > "$DIR/another/Another Game (USA).sav"
head -c 65536 /dev/zero | tr '\0' 'H' > "$DIR/other-game/Other.sav"
cp "$DIR/another/Another Game (USA).sav" "$DIR/another.before"
cp "$DIR/other-game/Other.sav" "$DIR/elsewhere.before"
# The player's other saves stay where they are; the packs are unpacked
# beside the image.
for pack in another elsewhere; do
    (cd "$DIR/pack-$pack" && tar cf "$DIR/$pack.tar" .) || fail "tar of $pack"
    cp "$DIR/sram.gba" "$DIR/$pack/"
    (cd "$DIR/$pack" && tar xf "$DIR/$pack.tar") || fail "untar of $pack"
    [ -L "$DIR/$pack/sram.sav" ] || fail "the tar of $pack did not hold the link"
    for launch in 1 2; do
        play_briefly "$DIR/$pack"
        [ "$PLAYED" -ne 0 ] || { cat "$LOGS/err"; fail "$pack: a session on another game's save ran"; }
    done
    target=$(readlink "$DIR/$pack/sram.sav")
    grep -qx "error: $DIR/$pack/sram.sav: a link to $target, which is a save of another name; the save is never written through it" \
        "$LOGS/err" || { cat "$LOGS/err"; fail "$pack: no clear refusal of the link to another save"; }
    grep -q '^loaded ' "$LOGS/err" && fail "$pack: another game's save was loaded"
done
cmp -s "$DIR/another/Another Game (USA).sav" "$DIR/another.before" ||
    fail "another game's save beside the image was written"
cmp -s "$DIR/other-game/Other.sav" "$DIR/elsewhere.before" ||
    fail "another game's save in another folder was written"
[ ! -e "$DIR/another/Another Game (USA).sav.bak" ] && [ ! -e "$DIR/other-game/Other.sav.bak" ] ||
    fail "a backup was made of another game's save"

# 9. The player's own synced link says where the save goes.
play_briefly "$DIR/own"
[ "$PLAYED" -eq 0 ] || { cat "$LOGS/err"; fail "the session on a linked save ended with $PLAYED"; }
grep -qx "save: $DIR/own/sram.sav is a link to $(realpath "$DIR/synced/sram.sav"); the game's save is read and written there" \
    "$LOGS/err" || { cat "$LOGS/err"; fail "the link's target is not named"; }

# 10. A pack whose backup is a pipe: refused at start, before any play.
mkdir "$DIR/fifo"
cp "$DIR/sram.gba" "$DIR/fifo/"
head -c 65536 /dev/zero | tr '\0' 'F' > "$DIR/fifo/sram.sav"
mkfifo "$DIR/fifo/sram.sav.bak"
play_briefly "$DIR/fifo"
[ "$PLAYED" -ne 0 ] || { cat "$LOGS/err"; fail "a session with a pipe as its backup ran"; }
grep -q '^STATUS playing$' "$LOGS/out" && fail "the pipe as a backup was refused only after play"
grep -qx "error: $DIR/fifo/sram.sav.bak: not a regular file; remove it, a save's backup is only ever a plain file" \
    "$LOGS/err" || { cat "$LOGS/err"; fail "no clear refusal of the pipe as a backup"; }

# 11. A save under two names: a pack whose save is a hard link to another
# game's save (tar keeps it as a link member), and the player's own second
# name for the save. Nothing shows whose file it is: refused before anything
# is read, the file and its link kept, over two launches.
mkdir "$DIR/pack-hard"
head -c 65536 /dev/zero | tr '\0' 'K' > "$DIR/pack-hard/Another Game (USA).sav"
ln "$DIR/pack-hard/Another Game (USA).sav" "$DIR/pack-hard/sram.sav"
unpack hard
[ "$(stat -c %h "$DIR/hard/sram.sav")" = 2 ] || fail "the tar did not hold the hard link"
mkdir "$DIR/twice"
cp "$DIR/sram.gba" "$DIR/twice/"
head -c 65536 /dev/zero | tr '\0' 'T' > "$DIR/twice/sram.sav"
ln "$DIR/twice/sram.sav" "$DIR/twice-kept.sav"
for folder in hard twice; do
    cp "$DIR/$folder/sram.sav" "$DIR/$folder.before"
    for launch in 1 2; do
        play_briefly "$DIR/$folder"
        [ "$PLAYED" -ne 0 ] || { cat "$LOGS/err"; fail "$folder: a session on a hard-linked save ran"; }
    done
    grep -qx "error: $DIR/$folder/sram.sav: one file under 2 names (a hard link), which may be another game's save; the save is never read or written through it" \
        "$LOGS/err" || { cat "$LOGS/err"; fail "$folder: no clear refusal of the hard link"; }
    grep -q '^loaded ' "$LOGS/err" && fail "$folder: the hard-linked save was loaded"
    cmp -s "$DIR/$folder/sram.sav" "$DIR/$folder.before" || fail "$folder: the save was written"
    [ "$(stat -c %h "$DIR/$folder/sram.sav")" = 2 ] || fail "$folder: the link was cut"
    [ ! -e "$DIR/$folder/sram.sav.bak" ] || fail "$folder: the linked save was copied into a backup"
done

# 12. A pack whose save's backup is a hard link to another game's save:
# every write of the save would replace the backup and cut the link without
# a word. Refused at start, before any play, naming the backup; neither
# file written, the link kept, over two launches.
mkdir "$DIR/pack-hbak"
head -c 65536 /dev/zero | tr '\0' 'B' > "$DIR/pack-hbak/sram.sav"
head -c 65536 /dev/zero | tr '\0' 'A' > "$DIR/pack-hbak/Another Game (USA).sav"
ln "$DIR/pack-hbak/Another Game (USA).sav" "$DIR/pack-hbak/sram.sav.bak"
unpack hbak
[ "$(stat -c %h "$DIR/hbak/sram.sav.bak")" = 2 ] || fail "the tar did not hold the backup's hard link"
cp "$DIR/hbak/sram.sav" "$DIR/hbak-save.before"
cp "$DIR/hbak/sram.sav.bak" "$DIR/hbak-bak.before"
for launch in 1 2; do
    play_briefly "$DIR/hbak"
    [ "$PLAYED" -ne 0 ] || { cat "$LOGS/err"; fail "a session with a hard-linked backup ran"; }
    grep -q '^STATUS playing$' "$LOGS/out" && fail "the hard-linked backup was refused only after play"
done
grep -qx "error: $DIR/hbak/sram.sav.bak: one file under 2 names (a hard link), which may be another game's save; remove it, a save's backup is replaced at every save and only ever a plain file of its own" \
    "$LOGS/err" || { cat "$LOGS/err"; fail "no clear refusal of the hard-linked backup"; }
cmp -s "$DIR/hbak/sram.sav" "$DIR/hbak-save.before" || fail "the save beside a hard-linked backup was written"
cmp -s "$DIR/hbak/sram.sav.bak" "$DIR/hbak-bak.before" || fail "the hard-linked backup was written"
[ "$(stat -c %h "$DIR/hbak/sram.sav.bak")" = 2 ] || fail "the backup's link was cut"

# 13. Slot files that are hard links to another Saves folder's (a copy of
# a friend's saves made with cp -al, a pack's tar): each is said once,
# naming it, is not read, and the session goes on; nothing replaces them.
# QuickSave's backup of that kind also says that QuickSave is off for the
# session and what brings it back.
mkdir -p "$DIR/friend-saves" "$DIR/slots"
cp "$DIR/sram.gba" "$DIR/slots/"
SLOTS="QuickSave Save1 QuickSave.bak"
for slot in $SLOTS; do
    printf 'a slot of another Saves folder: %s' "$slot" > "$DIR/friend-saves/$slot"
    ln "$DIR/friend-saves/$slot" "$QORV_SAVES_DIR/$slot"
    cp "$DIR/friend-saves/$slot" "$DIR/friend-$slot.before"
done
play_briefly "$DIR/slots"
[ "$PLAYED" -eq 0 ] || { cat "$LOGS/err"; fail "the session beside hard-linked slots ended with $PLAYED"; }
for slot in $SLOTS; do
    SAID="this slot file is neither read nor replaced"
    [ "$slot" = QuickSave.bak ] &&
        SAID="$SAID, so QuickSave is off for this session (each QuickSave keeps the one before it under this name); move it away to have QuickSave again"
    [ "$(grep -cx "save: $QORV_SAVES_DIR/$slot: one file under 2 names (a hard link), which may be another game's save; $SAID" \
        "$LOGS/err")" -eq 1 ] || { cat "$LOGS/err"; fail "$slot under two names was not said once"; }
    cmp -s "$DIR/friend-saves/$slot" "$DIR/friend-$slot.before" || fail "the friend's $slot was written"
    [ "$(stat -c %h "$QORV_SAVES_DIR/$slot")" = 2 ] || fail "the link of $slot was cut"
    # QuickSave's backup is one of the friend's files here.
    case " $SLOTS " in
        *" $slot.bak "*) ;;
        *) [ ! -e "$QORV_SAVES_DIR/$slot.bak" ] || fail "the friend's $slot was copied into a backup" ;;
    esac
done
for slot in $SLOTS; do rm "$QORV_SAVES_DIR/$slot"; done
echo "PASS"
