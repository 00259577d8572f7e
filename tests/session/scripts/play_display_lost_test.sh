#!/bin/sh
# A display server that dies mid-session: the game's save still reaches its
# file. The session is ended by the X server going away (its own Xvfb, which
# the test kills) before the first timed write-back, so only the flush at
# exit can have written the .sav.
# Usage: play_display_lost_test.sh ZOLVAK IMAGE WORKDIR
set -u
HERE=$(dirname "$0")
. "$HERE/play_common.sh"
begin_test "$1" "$2" "$3" sram.gba

# A private X server; -displayfd tells which display number it took.
Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp > "$DIR/display" 2> "$DIR/xvfb.err" &
XVFB_PID=$!
n=0
while [ ! -s "$DIR/display" ]; do
    n=$((n + 1))
    [ "$n" -lt 300 ] || { kill "$XVFB_PID"; fail "Xvfb did not start"; }
    sleep 0.1
done
export DISPLAY=":$(head -n 1 "$DIR/display")"
unset SDL_VIDEODRIVER WAYLAND_DISPLAY

start_play "$DIR" "$DIR/sram.gba" --status --interp
wait_playing "$DIR"
# The image writes its SRAM at once; the first timed write-back comes two
# seconds in at the earliest.
sleep 0.3
[ -f "$DIR/sram.sav" ] && fail "the save was written before the display went away"
kill -KILL "$XVFB_PID"
n=0
while kill -0 "$PLAY_PID" 2>/dev/null; do
    n=$((n + 1))
    [ "$n" -lt 300 ] || { kill -KILL "$PLAY_PID"; fail "play did not end when its display died"; }
    sleep 0.1
done
wait "$PLAY_PID"
[ -f "$DIR/sram.sav" ] || { cat "$DIR/err"; fail "no sram.sav after the display died"; }
SIZE=$(wc -c < "$DIR/sram.sav")
[ "$SIZE" -eq 65536 ] || fail "sram.sav holds $SIZE bytes, not 65536"
echo "PASS"
