#!/bin/sh
# Two sessions: while a session plays, a second one on the same cartridge
# save is refused with a clear message (on standard error, and as a STATUS
# line for a launcher) before it loads anything; a session of another image
# with its own save plays beside it, with the same saves folder. When they
# end, no lock file is left beside the saves or in the saves folder.
# Usage: play_two_sessions_test.sh ZOLVAK IMAGE WORKDIR (SDL's offscreen driver).
set -u
HERE=$(dirname "$0")
. "$HERE/play_common.sh"
begin_test "$1" "$2" "$3" game.gba
export SDL_VIDEODRIVER=offscreen
mkdir "$DIR/b" && cp "$DIR/game.gba" "$DIR/b/other.gba"

start_play "$DIR" "$DIR/game.gba" --status --interp
FIRST=$PLAY_PID
wait_playing "$DIR"

# The same image: its save is taken.
"$ZOLVAK" play "$DIR/game.gba" --status --interp > "$DIR/out2" 2> "$DIR/err2" &
SECOND=$!
# A refused session ends at once; one that plays is stopped after 20 s.
n=0
while kill -0 "$SECOND" 2>/dev/null && [ "$n" -lt 200 ]; do sleep 0.1; n=$((n + 1)); done
kill -TERM "$SECOND" 2>/dev/null
wait "$SECOND"
STATUS=$?
[ "$STATUS" -ne 0 ] || { cat "$DIR/err2"; fail "a second session on the same save ran"; }
REFUSAL="$DIR/game.sav is in use by another zolvak session; close that one first"
grep -qx "error: $REFUSAL" "$DIR/err2" || { cat "$DIR/err2"; fail "no clear refusal for the same save"; }
grep -qx "STATUS error $REFUSAL" "$DIR/out2" ||
    { cat "$DIR/out2"; fail "the launcher got no STATUS line for the refusal"; }
grep -q '^STATUS playing$' "$DIR/out2" && fail "the refused session opened its window"
grep -q '^loaded ' "$DIR/err2" && fail "the refused session loaded a save"

# Another image with its own save and the same saves folder plays beside it.
mkdir "$DIR/third"
start_play "$DIR/third" "$DIR/b/other.gba" --status --interp
wait_playing "$DIR/third"
kill -0 "$FIRST" || fail "the first session ended when the second started"
stop_play
PLAY_PID=$FIRST
stop_play

for lock in "$DIR/game.sav.lock" "$DIR/b/other.sav.lock" "$DIR/saves/session.lock"; do
    [ ! -e "$lock" ] || fail "the lock file $lock was left behind"
done
# Once the first session has ended, the save is free again.
start_play "$DIR" "$DIR/game.gba" --status --interp
wait_playing "$DIR"
stop_play
echo "PASS"
