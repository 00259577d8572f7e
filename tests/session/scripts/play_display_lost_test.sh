#!/bin/sh
# A display server that dies mid-session: the game's save still reaches its
# file, whole and taken between two frames by the session's own thread, and
# the session ends with a failure that says the display was lost. The
# session is ended (by its own Xvfb, which the test kills) before the first
# timed write-back, so only the finish at exit can have written the .sav;
# it must equal the save a SIGTERM (the session's normal end, between two
# frames) leaves of the same run.
# Usage: play_display_lost_test.sh ZOLVAK IMAGE WORKDIR
set -u
HERE=$(dirname "$0")
. "$HERE/play_common.sh"
begin_test "$1" "$2" "$3" sram.gba
unset SDL_VIDEODRIVER WAYLAND_DISPLAY

XVFB_PID=
cleanup() {
    [ -n "$XVFB_PID" ] && kill -KILL "$XVFB_PID" 2>/dev/null
    return 0
}
trap cleanup EXIT

# start_xvfb: a private X server; -displayfd tells which display it took.
start_xvfb() {
    : > "$DIR/display"
    Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp > "$DIR/display" 2> "$DIR/xvfb.err" &
    XVFB_PID=$!
    n=0
    while [ ! -s "$DIR/display" ]; do
        n=$((n + 1))
        [ "$n" -lt 300 ] || fail "Xvfb did not start"
        sleep 0.1
    done
    export DISPLAY=":$(head -n 1 "$DIR/display")"
}

# play_until_settled: a session of the image that has written its SRAM and
# not yet reached the first timed write-back (two seconds in at the
# earliest).
play_until_settled() {
    start_play "$DIR" "$DIR/sram.gba" --status --interp
    wait_playing "$DIR"
    sleep 0.3
    [ -f "$DIR/sram.sav" ] && fail "the save was written before the session ended"
    return 0
}

# The save a normal end leaves.
start_xvfb
play_until_settled
stop_play
[ -f "$DIR/sram.sav" ] || fail "no sram.sav after SIGTERM"
mv "$DIR/sram.sav" "$DIR/home/boundary.sav"
kill "$XVFB_PID"
wait "$XVFB_PID" 2>/dev/null
XVFB_PID=

# The same session, ended by its display going away.
start_xvfb
play_until_settled
kill -KILL "$XVFB_PID"
XVFB_PID=
n=0
while kill -0 "$PLAY_PID" 2>/dev/null; do
    n=$((n + 1))
    [ "$n" -lt 300 ] || { kill -KILL "$PLAY_PID"; fail "play did not end when its display died"; }
    sleep 0.1
done
wait "$PLAY_PID"
status=$?
cat "$DIR/err"
[ "$status" -eq 1 ] || fail "play exited with status $status when its display died, not 1"
grep -q "^error: lost the connection to the display $DISPLAY\$" "$DIR/err" ||
    fail "no line saying the display was lost"
grep -q '^save: finished at exit on thread zolvak, between two frames$' "$DIR/err" ||
    fail "the saves were not finished by the session's thread"
[ -f "$DIR/sram.sav" ] || fail "no sram.sav after the display died"
SIZE=$(wc -c < "$DIR/sram.sav")
[ "$SIZE" -eq 65536 ] || fail "sram.sav holds $SIZE bytes, not 65536"
cmp -s "$DIR/sram.sav" "$DIR/home/boundary.sav" ||
    fail "sram.sav differs from the save a normal end writes"

# And the next session plays with it.
start_xvfb
start_play "$DIR" "$DIR/sram.gba" --status --interp
wait_playing "$DIR"
stop_play
grep -q "^loaded $DIR/sram.sav\$" "$DIR/err" || fail "the next session did not load sram.sav"
echo "PASS"
