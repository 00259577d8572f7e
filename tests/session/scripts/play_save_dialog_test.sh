#!/bin/sh
# The start-up save chooser, a real zenity under Xvfb: with two other saves
# beside an image named by a relative path, the chooser opens in the image's
# folder given as an absolute path; its own warnings stay out of the
# session's standard error; and a SIGTERM to the session while the chooser
# waits for the player ends the chooser too.
# Usage: play_save_dialog_test.sh ZOLVAK IMAGE WORKDIR (run under xvfb-run).
set -u
HERE=$(dirname "$0")
. "$HERE/play_common.sh"
begin_test "$1" "$2" "$3" image.gba
command -v zenity > /dev/null || fail "zenity is not installed"
# No desktop portal answers on a bus that does not exist.
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
head -c 32768 /dev/zero > "$DIR/first.sav"
head -c 32768 /dev/zero > "$DIR/second.sav"
DIR=$(cd "$DIR" && pwd)

CHOOSER=
cleanup() {
    [ -n "$CHOOSER" ] && kill "$CHOOSER" 2>/dev/null
    return 0
}
trap cleanup EXIT

cd "$DIR"
start_play "$DIR" image.gba --interp
n=0
until xdotool search --name '^Choose your QORV save' > /dev/null 2>&1; do
    kill -0 "$PLAY_PID" 2>/dev/null || { cat "$DIR/err" >&2; fail "play ended without a chooser"; }
    n=$((n + 1))
    [ "$n" -lt 300 ] || fail "no save chooser after 30 s"
    sleep 0.1
done
CHOOSER=$(pgrep -P "$PLAY_PID" -x zenity)
[ -n "$CHOOSER" ] || fail "the chooser is not a zenity started by play"
tr '\0' '\n' < "/proc/$CHOOSER/cmdline" > "$DIR/chooser.args"
cat "$DIR/chooser.args"
grep -qxF -- "--filename=$DIR/" "$DIR/chooser.args" ||
    fail "the chooser does not open in $DIR/"
# Let the toolkit say whatever it says once its dialog is up.
sleep 1

kill -TERM "$PLAY_PID"
wait "$PLAY_PID"
n=0
while kill -0 "$CHOOSER" 2>/dev/null; do
    n=$((n + 1))
    [ "$n" -lt 100 ] || fail "the chooser stayed after the session ended"
    sleep 0.1
done
CHOOSER=
! xdotool search --name '^Choose your QORV save' > /dev/null 2>&1 ||
    fail "a chooser window is still on screen"
cat "$DIR/err"
! grep -qiE 'gtk|gdk|glib|zenity' "$DIR/err" || fail "the chooser's warnings reached play's stderr"
echo "PASS"
