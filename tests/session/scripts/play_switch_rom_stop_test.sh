#!/bin/sh
# A SIGTERM while the Switch ROM chooser is open: the chooser (a stub on
# PATH standing for zenity, which waits for a player who never answers)
# closes, and the session ends at once with status 0 and its cartridge save
# written, as when the window is closed.
# Usage: play_switch_rom_stop_test.sh ZOLVAK DEMO WORKDIR (under xvfb-run).
set -u
HERE=$(dirname "$0")
. "$HERE/play_common.sh"
begin_test "$1" "$2" "$3" demo.gba
# No desktop portal answers on a bus that does not exist: the chooser is
# the program on PATH.
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
mkdir -p "$DIR/bin"
cat > "$DIR/bin/zenity" <<STUB
#!/bin/sh
echo \$\$ > "$DIR/chooser.pid"
exec sleep 60
STUB
chmod +x "$DIR/bin/zenity"
export PATH="$DIR/bin:$PATH"

CHOOSER=
cleanup() {
    [ -n "$CHOOSER" ] && kill "$CHOOSER" 2>/dev/null
    return 0
}
trap cleanup EXIT


start_play "$DIR" "$DIR/demo.gba" --status --interp
wait_playing "$DIR"
# The demo counts its launch in its first frames.
sleep 1
focus_window
# Root page: Resume, Fast forward, Text bubbles, Audio, Video, Input, Switch
# ROM; its page: Return to game, Choose ROM... Each key is held until the
# menu shows it, the last until the chooser runs.
open_menu
for key in Down Down Down Down Down Down Return Down; do press_seen "$key"; done
chooser_or_end() {
    [ -s "$DIR/chooser.pid" ] || ! kill -0 "$PLAY_PID" 2>/dev/null
}
hold_until Return 'within 30 chooser_or_end'
[ -s "$DIR/chooser.pid" ] || { cat "$DIR/err" >&2; fail "play ended without a chooser"; }
CHOOSER=$(cat "$DIR/chooser.pid")

kill -TERM "$PLAY_PID"
# The chooser waits a minute for its player: the session must not.
n=0
while kill -0 "$PLAY_PID" 2>/dev/null; do
    n=$((n + 1))
    [ "$n" -lt 50 ] || { kill -KILL "$PLAY_PID"; cat "$DIR/err" >&2; fail "play did not end within 5 s of SIGTERM while the chooser was open"; }
    sleep 0.1
done
wait "$PLAY_PID"
status=$?
cat "$DIR/err"
[ "$status" -eq 0 ] || fail "play exited with status $status after SIGTERM"
! kill -0 "$CHOOSER" 2>/dev/null || fail "the chooser stayed after the session ended"
CHOOSER=
[ -f "$DIR/demo.sav" ] || fail "no demo.sav after SIGTERM"
[ "$(od -An -tx1 -j2 -N1 "$DIR/demo.sav" | tr -d ' ')" = 5a ] ||
    fail "demo.sav lacks the launch count the demo wrote"
echo "PASS"
