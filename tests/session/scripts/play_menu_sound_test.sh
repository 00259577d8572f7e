#!/bin/sh
# The demo's tone through a private PulseAudio daemon's null sink, then the
# overlay menu held open for a few seconds and the session ended from it
# with SIGTERM. The menu pauses the game and its sound on purpose: the
# silence while it is open is no hole a player heard, so no DEGRADED sound
# line may come of it.
# Usage: play_menu_sound_test.sh ZOLVAK IMAGE WORKDIR (under xvfb-run)
set -u
HERE=$(dirname "$0")
. "$HERE/play_common.sh"
begin_test "$1" "$2" "$3" image.gba
# Longer in the menu than the ring's half second and the device's lead:
# the device runs dry for most of it.
SECONDS_IN_MENU=3

trap stop_pulse EXIT
command -v xdotool > /dev/null || fail "xdotool is not installed"
start_pulse "$DIR" zolvak_menu_sound

start_play "$DIR" "$DIR/image.gba" --status --interp
wait_playing "$DIR"
# The tone reaches the device before the menu opens.
sleep 1
focus_window
open_menu
sleep "$SECONDS_IN_MENU"
stop_play
cat "$DIR/err"
grep -q "^audio: " "$DIR/err" || fail "the PulseAudio sink was not opened"
! grep '^DEGRADED: audio' "$DIR/err" ||
    fail "a DEGRADED sound line for the silence of the menu"
echo "PASS"
