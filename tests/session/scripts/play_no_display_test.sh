#!/bin/sh
# With no display at all, play says so and fails instead of running a
# session nobody can see (SDL would otherwise fall back to a driver that
# draws nowhere).
# Usage: play_no_display_test.sh ZOLVAK IMAGE WORKDIR
set -u
HERE=$(dirname "$0")
. "$HERE/play_common.sh"
begin_test "$1" "$2" "$3" image.gba
unset DISPLAY WAYLAND_DISPLAY SDL_VIDEODRIVER
timeout 60 "$ZOLVAK" play "$DIR/image.gba" --interp > "$DIR/out" 2> "$DIR/err"
status=$?
cat "$DIR/err"
[ "$status" -ne 124 ] || fail "play kept running without a display"
[ "$status" -ne 0 ] || fail "play exited with status 0 without a display"
grep -q "no display to show the game on" "$DIR/err" || fail "no word on the missing display"
echo "PASS"
