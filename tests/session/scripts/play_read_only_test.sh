#!/bin/sh
# Saves that cannot be written, or only lack write permission.
#
# A save the player marked read-only is read and left as it is: the session
# plays and ends with a non-zero status whose line names the save and says
# what lets it be written. Its backup marked read-only holds only the
# version before: the session plays and its save replaces the backup, which
# keeps its mode. The same for "QuickSave" and its backup, on an image that
# shows the game's world map, where QuickSave is written every 5 s.
#
# A read-only install: the image, its save and the executable with its
# "Saves" folder lie in a folder nobody may write (a read-only bind mount in
# a mount namespace of the session's own, since permission bits do not stop
# root). The save that cannot be written makes the session end with a
# non-zero status; the slots go to the per-user data folder, said once, and
# the slots already beside the executable are still there to load. A save
# with a backup there ends as the save alone does. Without a mount
# namespace these cases are skipped, the others having passed.
# Usage: play_read_only_test.sh ZOLVAK IMAGE WORKDIR WORLD_MAP_IMAGE (SDL's
# offscreen driver).
set -u
HERE=$(dirname "$0")
. "$HERE/play_common.sh"
begin_test "$1" "$2" "$3" sram.gba
WORLD_MAP=$4
export SDL_VIDEODRIVER=offscreen
unset QORV_SAVES_DIR

# A save the player marked read-only (erased backup memory, which the test
# program writes its patterns over), in a folder that may be written: it
# is a save that cannot be written, and keeps its bytes over two sessions
# (each would otherwise have replaced it through a rename).
mkdir "$DIR/marked"
cp "$DIR/sram.gba" "$DIR/marked/"
head -c 65536 /dev/zero | tr '\0' '\377' > "$DIR/marked/sram.sav"
chmod 444 "$DIR/marked/sram.sav"
cp "$DIR/marked/sram.sav" "$DIR/marked.before"
for launch in 1 2; do
    start_play "$DIR" "$DIR/marked/sram.gba" --status --interp
    wait_playing "$DIR"
    sleep 3
    kill -TERM "$PLAY_PID"
    wait "$PLAY_PID"
    STATUS=$?
    [ "$STATUS" -ne 0 ] || { cat "$DIR/err"; fail "launch $launch: a read-only save ended with status 0"; }
    cmp -s "$DIR/marked/sram.sav" "$DIR/marked.before" || fail "launch $launch: the read-only save was replaced"
    [ "$(stat -c %a "$DIR/marked/sram.sav")" = 444 ] || fail "launch $launch: the save lost its mode"
    grep -qx "error: the game's last save was not written to $DIR/marked/sram.sav (Permission denied (os error 13); it is left as it is: give this user write permission on it to save to it)" \
        "$DIR/err" || { cat "$DIR/err"; fail "launch $launch: the failure does not say why and what to do"; }
done
[ ! -e "$DIR/marked/sram.sav.bak" ] || fail "a backup was made over a save that was not written"

# The save's backup marked read-only: the session plays, and the save's
# write replaces the backup with the save as it was, keeping its mode.
mkdir "$DIR/robak"
cp "$DIR/sram.gba" "$DIR/robak/"
head -c 65536 /dev/zero | tr '\0' '\377' > "$DIR/robak/sram.sav"
head -c 65536 /dev/zero | tr '\0' 'B' > "$DIR/robak/sram.sav.bak"
chmod 444 "$DIR/robak/sram.sav.bak"
cp "$DIR/robak/sram.sav" "$DIR/robak-save.before"
start_play "$DIR" "$DIR/robak/sram.gba" --status --interp
wait_playing "$DIR"
sleep 3
stop_play
cmp -s "$DIR/robak/sram.sav" "$DIR/robak-save.before" && fail "the save beside a read-only backup was not written"
[ "$(wc -c < "$DIR/robak/sram.sav")" -eq 65536 ] || fail "the save has the wrong size"
cmp -s "$DIR/robak/sram.sav.bak" "$DIR/robak-save.before" || fail "the backup does not hold the save as it was"
[ "$(stat -c %a "$DIR/robak/sram.sav.bak")" = 444 ] || fail "the backup lost its mode"
grep -q 'sram.sav.bak' "$DIR/err" && { cat "$DIR/err"; fail "the read-only backup was spoken of"; }

# "QuickSave" and its backup marked read-only, on an image that shows the
# game's world map: its first session writes QuickSave; each row then marks
# one of the two files read-only and plays until the next QuickSave is
# written, or fails to be.
mkdir "$DIR/map"
cp "$WORLD_MAP" "$DIR/map/world_map.gba"
export QORV_SAVES_DIR="$DIR/map-saves"
QUICK="$QORV_SAVES_DIR/QuickSave"
# play_to_quick_save LINE: plays the world map until the first line that
# begins with LINE, then ends the session with SIGTERM; its exit status is
# in STATUS.
play_to_quick_save() {
    start_play "$DIR" "$DIR/map/world_map.gba" --status --interp
    wait_playing "$DIR"
    within 60 "grep -q '^$1' '$DIR/err'" || { cat "$DIR/err"; fail "no line '$1' within 60 s"; }
    kill -TERM "$PLAY_PID"
    wait "$PLAY_PID"
    STATUS=$?
}
play_to_quick_save "QORV_STATE_SAVE slot=0 "
[ "$STATUS" -eq 0 ] || { cat "$DIR/err"; fail "the first world map session ended with $STATUS"; }
for row in backup quick; do
    rm -f "$QUICK.bak"
    chmod 644 "$QUICK"
    if [ "$row" = backup ]; then
        # Anything the backup holds is only the QuickSave before.
        printf 'an older QuickSave' > "$QUICK.bak"
        chmod 444 "$QUICK.bak"
        cp "$QUICK.bak" "$DIR/quick-bak.before"
        play_to_quick_save "QORV_STATE_SAVE slot=0 "
        [ "$STATUS" -eq 0 ] || { cat "$DIR/err"; fail "$row: the session ended with $STATUS"; }
        cmp -s "$QUICK.bak" "$DIR/quick-bak.before" && fail "$row: the backup was not replaced"
        [ "$(stat -c %a "$QUICK.bak")" = 444 ] || fail "$row: the backup lost its mode"
        grep -q 'QuickSave.bak' "$DIR/err" && { cat "$DIR/err"; fail "$row: the read-only backup was spoken of"; }
    else
        # Left as it is: its write fails once, naming it and what lets it
        # be written, and the session fails for the QuickSave it lost.
        chmod 444 "$QUICK"
        cp "$QUICK" "$DIR/quick.before"
        play_to_quick_save "QORV_STATE_SAVE error="
        [ "$STATUS" -ne 0 ] || { cat "$DIR/err"; fail "$row: a session that lost its QuickSave ended with 0"; }
        WHY="$QUICK: Permission denied (os error 13); it is left as it is: give this user write permission on it to save to it"
        [ "$(grep -c '^QORV_STATE_SAVE error=' "$DIR/err")" -eq 1 ] &&
            grep -qx "QORV_STATE_SAVE error=$WHY" "$DIR/err" &&
            grep -qx "error: the last QuickSave was not written ($WHY)" "$DIR/err" ||
            { cat "$DIR/err"; fail "$row: the failed QuickSave was not said once, naming it"; }
        grep -q 'neither read nor replaced' "$DIR/err" && { cat "$DIR/err"; fail "$row: the QuickSave was refused"; }
        cmp -s "$QUICK" "$DIR/quick.before" || fail "$row: the read-only QuickSave was replaced"
        [ "$(stat -c %a "$QUICK")" = 444 ] || fail "$row: the QuickSave lost its mode"
        [ ! -e "$QUICK.bak" ] || fail "$row: a backup was made over a QuickSave that was not written"
    fi
done
unset QORV_SAVES_DIR

# The read-only install, with no save yet, with the save alone and with the
# save and its backup.
if [ "$(id -u)" -eq 0 ]; then UNSHARE="unshare -m"; else UNSHARE="unshare -rm"; fi
mkdir "$DIR/probe"
# shellcheck disable=SC2016
if ! command -v unshare > /dev/null ||
    ! $UNSHARE sh -c 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1"' sh "$DIR/probe" \
        2> "$DIR/probe.err"; then
    echo "skipped: the read-only install needs a mount namespace ($UNSHARE: $(cat "$DIR/probe.err" 2>/dev/null))"
    exit 77
fi
USER_SAVES="$XDG_DATA_HOME/QORVZolvak/Saves"
# No source tree in the working folder: the saves folder is the executable's.
cd "$DIR"
for row in install save backup; do
    rm -rf "$DIR/ro"
    mkdir -p "$DIR/ro/bin/Saves"
    cp "$ZOLVAK" "$DIR/ro/bin/zolvak"
    cp "$DIR/sram.gba" "$DIR/ro/"
    printf 'a slot of an earlier session' > "$DIR/ro/bin/Saves/Save3"
    [ "$row" = install ] || head -c 65536 /dev/zero | tr '\0' '\377' > "$DIR/ro/sram.sav"
    [ "$row" = backup ] && head -c 65536 /dev/zero | tr '\0' 'B' > "$DIR/ro/sram.sav.bak"
    ls -l "$DIR/ro" > "$DIR/ro.before"
    cat "$DIR"/ro/sram.sav* > "$DIR/ro-bytes.before" 2>/dev/null
    # shellcheck disable=SC2016
    $UNSHARE sh -c 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" &&
        exec "$1/bin/zolvak" play "$1/sram.gba" --status --interp' sh "$DIR/ro" \
        > "$DIR/out" 2> "$DIR/err" &
    PLAY_PID=$!
    wait_playing "$DIR"
    sleep 3
    kill -TERM "$PLAY_PID"
    wait "$PLAY_PID"
    STATUS=$?
    cat "$DIR/err"
    ls -l "$DIR/ro" | cmp -s - "$DIR/ro.before" || fail "$row: the read-only folder was written"
    cat "$DIR"/ro/sram.sav* 2>/dev/null | cmp -s - "$DIR/ro-bytes.before" ||
        fail "$row: a save file in the read-only folder changed"
    [ "$STATUS" -ne 0 ] || fail "$row: a session whose save could not be written exited with status 0"
    grep -q "^save: cannot write $DIR/ro/sram.sav (" "$DIR/err" || fail "$row: no line for the failed save"
    grep -q "^error: the game's last save was not written to $DIR/ro/sram.sav (" "$DIR/err" ||
        fail "$row: the session's failure does not name the save"
    grep -q "^STATUS error the game's last save was not written" "$DIR/out" ||
        fail "$row: the launcher got no STATUS line for the failure"
    LINE="save: $DIR/ro/bin/Saves cannot be written (Read-only file system (os error 30)); save slots go to $USER_SAVES"
    [ "$(grep -cx "$LINE" "$DIR/err")" -eq 1 ] || fail "$row: the new saves folder was not named once"
    cmp -s "$USER_SAVES/Save3" "$DIR/ro/bin/Saves/Save3" ||
        fail "$row: the slot beside the executable is not in the per-user saves folder"
    grep -q "cannot lock $DIR/ro/bin/Saves" "$DIR/err" && fail "$row: the read-only saves folder was locked"
    grep -E '^(save: cannot write|error: )' "$DIR/err" > "$DIR/lines-$row"
    echo "$STATUS" >> "$DIR/lines-$row"
done
grep -qx "error: the game's last save was not written to $DIR/ro/sram.sav (Read-only file system (os error 30); it is left as it is: mount its file system read-write to save to it)" \
    "$DIR/lines-save" || fail "the read-only save's failure does not say what lets it be written"
cmp "$DIR/lines-save" "$DIR/lines-backup" || fail "the save with its backup did not end as the save alone"
echo "PASS"
