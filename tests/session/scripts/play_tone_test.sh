#!/bin/sh
# The demo's steady tone as a player hears it: play reaches a private
# PulseAudio daemon's null sink through ALSA's pulse plugin, the sink's
# monitor is recorded for a few seconds of steady play, and the recording
# must be unbroken. Any sound path trouble the session saw is printed with
# its counts (the DEGRADED lines), and a hole in the recording must have
# been reported by one.
# Usage: play_tone_test.sh ZOLVAK IMAGE WORKDIR TONE_GAPS_PY (under xvfb-run)
set -u
HERE=$(dirname "$0")
. "$HERE/play_common.sh"
begin_test "$1" "$2" "$3" image.gba
TONE_GAPS=$4
# At most this share of the recording may be silent (5 ms windows).
MAX_SILENT=0.02
SECONDS_RECORDED=3

REC_PID=
WHOLE_PID=
cleanup() {
    [ -n "$REC_PID" ] && kill "$REC_PID" 2>/dev/null
    [ -n "$WHOLE_PID" ] && kill "$WHOLE_PID" 2>/dev/null
    stop_pulse
}
trap cleanup EXIT

command -v parec > /dev/null || fail "parec is not installed"
start_pulse "$DIR" zolvak_tone

# The whole session is recorded too, from before it starts: what it reports
# is judged against what a player heard from the first sound on.
parec -d zolvak_tone.monitor --format=s16le --rate=48000 --channels=1 --raw \
    --latency-msec=20 > "$DIR/whole.raw" 2> "$DIR/parec-whole.log" &
WHOLE_PID=$!
start_play "$DIR" "$DIR/image.gba" --status --interp
wait_playing "$DIR"
# The rings prime and the first slow presents pass before the tone is judged.
sleep 1
parec -d zolvak_tone.monitor --format=s16le --rate=48000 --channels=1 --raw \
    --latency-msec=20 > "$DIR/tone.raw" 2> "$DIR/parec.log" &
REC_PID=$!
sleep "$SECONDS_RECORDED"
kill "$REC_PID"
wait "$REC_PID" 2>/dev/null
REC_PID=
kill "$WHOLE_PID"
wait "$WHOLE_PID" 2>/dev/null
WHOLE_PID=
stop_play
cat "$DIR/err"

grep -q "^audio: " "$DIR/err" || fail "the PulseAudio sink was not opened"
RESULT=$(python3 "$TONE_GAPS" "$DIR/tone.raw") || fail "nothing was heard"
echo "tone: $RESULT"
grep '^DEGRADED: audio' "$DIR/err" || echo "no DEGRADED audio line"
SILENT=$(echo "$RESULT" | sed -n 's/.*silent=\([0-9.]*\).*/\1/p')
HOLE=$(echo "$RESULT" | sed -n 's/.*longest_hole_ms=\([0-9]*\).*/\1/p')
awk -v s="$SILENT" -v m="$MAX_SILENT" 'BEGIN { exit !(s <= m) }' ||
    fail "silent share $SILENT of the tone is above $MAX_SILENT"
# A hole of two device periods or more is a fault a player hears; the
# session must have counted it.
if [ "$HOLE" -ge 20 ]; then
    grep -qE '^DEGRADED: audio (device underran|ring dropped)' "$DIR/err" ||
        fail "a ${HOLE} ms hole in the tone with no DEGRADED line"
fi
# Nothing a player could hear went missing from the first sound on: then no
# DEGRADED sound line either.
WHOLE=$(python3 "$TONE_GAPS" "$DIR/whole.raw") || fail "nothing was heard in the whole session"
echo "whole session: $WHOLE"
WHOLE_HOLE=$(echo "$WHOLE" | sed -n 's/.*longest_hole_ms=\([0-9]*\).*/\1/p')
if [ "$WHOLE_HOLE" -lt 20 ]; then
    ! grep -E '^DEGRADED: audio (device underran|ring dropped)' "$DIR/err" ||
        fail "a DEGRADED sound line for a session whose sound had no hole"
fi
echo "PASS"
