#!/bin/sh
# A read-only install: the image, its save and the executable with its
# "Saves" folder lie in a folder nobody may write (a read-only bind mount in
# a mount namespace of the session's own, since permission bits do not stop
# root). The save that cannot be written makes the session end with a
# non-zero status; the slots go to the per-user data folder, said once, and
# the slots already beside the executable are still there to load.
# Usage: play_read_only_test.sh ZOLVAK IMAGE WORKDIR (SDL's offscreen driver).
set -u
HERE=$(dirname "$0")
. "$HERE/play_common.sh"
begin_test "$1" "$2" "$3" sram.gba
export SDL_VIDEODRIVER=offscreen
unset QORV_SAVES_DIR
command -v unshare > /dev/null || fail "unshare is not installed"

mkdir -p "$DIR/ro/bin/Saves"
cp "$ZOLVAK" "$DIR/ro/bin/zolvak"
mv "$DIR/sram.gba" "$DIR/ro/"
printf 'a slot of an earlier session' > "$DIR/ro/bin/Saves/Save3"
USER_SAVES="$XDG_DATA_HOME/QORVZolvak/Saves"
# No source tree in the working folder: the saves folder is the executable's.
cd "$DIR"
if [ "$(id -u)" -eq 0 ]; then UNSHARE="unshare -m"; else UNSHARE="unshare -rm"; fi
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
[ ! -e "$DIR/ro/sram.sav" ] || fail "the read-only folder was written"
[ "$STATUS" -ne 0 ] || fail "a session whose save could not be written exited with status 0"
grep -q "^save: cannot write $DIR/ro/sram.sav (" "$DIR/err" || fail "no line for the failed save"
grep -q "^error: the game's last save was not written to $DIR/ro/sram.sav (" "$DIR/err" ||
    fail "the session's failure does not name the save"
grep -q "^STATUS error the game's last save was not written" "$DIR/out" ||
    fail "the launcher got no STATUS line for the failure"
LINE="save: $DIR/ro/bin/Saves cannot be written (Read-only file system (os error 30)); save slots go to $USER_SAVES"
[ "$(grep -cx "$LINE" "$DIR/err")" -eq 1 ] || fail "the new saves folder was not named once"
cmp -s "$USER_SAVES/Save3" "$DIR/ro/bin/Saves/Save3" ||
    fail "the slot beside the executable is not in the per-user saves folder"
grep -q "cannot lock $DIR/ro/bin/Saves" "$DIR/err" && fail "the read-only saves folder was locked"

# A save the player marked read-only (erased backup memory, which the test
# program writes its patterns over), in a folder that may be written: it
# is a save that cannot be written too, and keeps its bytes over two
# sessions (each would otherwise have replaced it through a rename).
mkdir "$DIR/marked"
cp "$DIR/ro/sram.gba" "$DIR/marked/"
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
    grep -qx "error: the game's last save was not written to $DIR/marked/sram.sav (Permission denied (os error 13))" \
        "$DIR/err" || { cat "$DIR/err"; fail "launch $launch: the failure does not say why"; }
done
[ ! -e "$DIR/marked/sram.sav.bak" ] || fail "a backup was made over a save that was not written"

# The save's backup marked read-only: every write of the save replaces the
# backup first, so the session would play and then fail to save at its
# end. Refused at start instead, before any play, naming the backup;
# neither file is written.
mkdir "$DIR/robak"
cp "$DIR/ro/sram.gba" "$DIR/robak/"
head -c 65536 /dev/zero | tr '\0' '\377' > "$DIR/robak/sram.sav"
head -c 65536 /dev/zero | tr '\0' 'B' > "$DIR/robak/sram.sav.bak"
chmod 444 "$DIR/robak/sram.sav.bak"
cp "$DIR/robak/sram.sav" "$DIR/robak-save.before"
cp "$DIR/robak/sram.sav.bak" "$DIR/robak-bak.before"
start_play "$DIR" "$DIR/robak/sram.gba" --status --interp
wait_exit 60 TERM
STATUS=$?
[ "$STATUS" -ne 0 ] || { cat "$DIR/err"; fail "a session with a read-only backup ran"; }
grep -q '^STATUS playing$' "$DIR/out" && fail "the read-only backup was refused only after play"
grep -qx "error: $DIR/robak/sram.sav.bak: Permission denied (os error 13); remove it, a save's backup is replaced at every save and only ever a plain file of its own" \
    "$DIR/err" || { cat "$DIR/err"; fail "no clear refusal of the read-only backup"; }
cmp -s "$DIR/robak/sram.sav" "$DIR/robak-save.before" || fail "the save beside a read-only backup was written"
cmp -s "$DIR/robak/sram.sav.bak" "$DIR/robak-bak.before" || fail "the read-only backup was replaced"
[ "$(stat -c %a "$DIR/robak/sram.sav.bak")" = 444 ] || fail "the backup lost its mode"

# A "QuickSave" the player marked read-only: said once, naming it, not read,
# never replaced; the session goes on.
mkdir "$DIR/quick" "$DIR/quick-saves"
cp "$DIR/ro/sram.gba" "$DIR/quick/"
printf 'a QuickSave the player keeps' > "$DIR/quick-saves/QuickSave"
chmod 444 "$DIR/quick-saves/QuickSave"
cp "$DIR/quick-saves/QuickSave" "$DIR/quick.before"
export QORV_SAVES_DIR="$DIR/quick-saves"
start_play "$DIR" "$DIR/quick/sram.gba" --status --interp
wait_playing "$DIR"
sleep 3
stop_play
unset QORV_SAVES_DIR
[ "$(grep -cx "save: $DIR/quick-saves/QuickSave: Permission denied (os error 13); this slot file is neither read nor replaced" \
    "$DIR/err")" -eq 1 ] || { cat "$DIR/err"; fail "the read-only QuickSave was not said once"; }
cmp -s "$DIR/quick-saves/QuickSave" "$DIR/quick.before" || fail "the read-only QuickSave was replaced"
[ "$(stat -c %a "$DIR/quick-saves/QuickSave")" = 444 ] || fail "the QuickSave lost its mode"
[ ! -e "$DIR/quick-saves/QuickSave.bak" ] || fail "the read-only QuickSave was copied into a backup"
echo "PASS"
