#!/bin/sh
# Two sessions on one save: while a session plays, a second one on the same
# cartridge save, or on another image with the same saves folder, is refused
# with a clear message before it loads anything, and the first session's
# save is left to it.
# Usage: play_two_sessions_test.sh ZOLVAK IMAGE WORKDIR (SDL's offscreen driver).
set -u
HERE=$(dirname "$0")
. "$HERE/play_common.sh"
begin_test "$1" "$2" "$3" game.gba
export SDL_VIDEODRIVER=offscreen
mkdir "$DIR/b" && cp "$DIR/game.gba" "$DIR/b/other.gba"

start_play "$DIR" "$DIR/game.gba" --status --interp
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
grep -q "^error: $DIR/game.sav is in use by another zolvak session; close that one first$" \
    "$DIR/err2" || { cat "$DIR/err2"; fail "no clear refusal for the same save"; }
grep -q '^STATUS playing$' "$DIR/out2" && fail "the refused session opened its window"
grep -q '^loaded ' "$DIR/err2" && fail "the refused session loaded a save"

# Another image, another save, the same saves folder.
"$ZOLVAK" play "$DIR/b/other.gba" --status --interp > "$DIR/out3" 2> "$DIR/err3"
STATUS=$?
[ "$STATUS" -ne 0 ] || { cat "$DIR/err3"; fail "a second session on the same saves folder ran"; }
grep -q "^error: $DIR/saves is in use by another zolvak session; close that one first$" \
    "$DIR/err3" || { cat "$DIR/err3"; fail "no clear refusal for the saves folder"; }

stop_play
# Once the first session has ended, the save is free again.
start_play "$DIR" "$DIR/game.gba" --status --interp
wait_playing "$DIR"
stop_play
echo "PASS"
