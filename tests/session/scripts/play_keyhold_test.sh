#!/bin/sh
# A one-second key hold, pressed by xdotool and written by the input
# recorder, must span about one second of console frames whatever the audio
# output: none, a PulseAudio null sink reached through ALSA's pulse plugin,
# or ALSA's null device (which never makes the output wait: the output
# thread holds it to real time, and the session's priming bound backs that).
# Usage: play_keyhold_test.sh ZOLVAK IMAGE WORKDIR MODE TOLERANCE
#   MODE: none, pulse or alsa-null (run under xvfb-run).
set -u
MODE=$4
TOLERANCE=$5
HERE=$(dirname "$0")
. "$HERE/play_common.sh"
begin_test "$1" "$2" "$3" image.gba

trap stop_pulse EXIT

case "$MODE" in
none) ;;
pulse) start_pulse "$DIR" zolvak_test ;;
alsa-null)
    printf 'pcm.!default { type null }\n' > "$DIR/alsa.conf"
    export ALSA_CONFIG_PATH="$DIR/alsa.conf"
    ;;
*) fail "unknown mode $MODE" ;;
esac

export ZOLVAK_RECORD_INPUT="$DIR/keys.txt"
start_play "$DIR" "$DIR/image.gba" --status --interp
wait_playing "$DIR"
# Past the priming bound, so the hold is measured in steady play.
sleep 3
focus_window
sleep 0.3
# "Z" is the default key of the A button.
xdotool keydown z sleep 1 keyup z
sleep 0.5
stop_play
cat "$DIR/err"

case "$MODE" in
none) grep -q "DEGRADED: no audio output device" "$DIR/err" || fail "no DEGRADED line without a device" ;;
pulse) grep -q "^audio: " "$DIR/err" || fail "the PulseAudio sink was not opened" ;;
alsa-null) grep -q "^audio: " "$DIR/err" || fail "the null device was not opened" ;;
esac

head -n 1 "$DIR/keys.txt" | grep -qx "gba-input v1" || fail "recording has no header"
PRESS=$(awk '$2 == "3fe" { print $1; exit }' "$DIR/keys.txt")
RELEASE=$(awk -v p="${PRESS:-0}" '$1 > p && $2 == "3ff" { print $1; exit }' "$DIR/keys.txt")
[ -n "$PRESS" ] && [ -n "$RELEASE" ] || { cat "$DIR/keys.txt"; fail "no press and release of A recorded"; }
SPAN=$((RELEASE - PRESS))
echo "A held from frame $PRESS to $RELEASE: $SPAN frames ($MODE)"
[ "$SPAN" -ge $((60 - TOLERANCE)) ] && [ "$SPAN" -le $((60 + TOLERANCE)) ] ||
    fail "$SPAN frames is not 60 +- $TOLERANCE"
echo "PASS"
