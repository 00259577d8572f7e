#!/bin/sh
# The signals that end a session the way closing its window does, each to a
# real play process: SIGHUP (the terminal that started the game closed)
# while playing leaves status 0 and the cartridge save written; SIGTERM
# during a first-launch build, before any window, ends with status 0 too
# (not the signal's death); and SIGTERM while the game sits in a hostile
# BIOS decompression call ends the session at once.
# Usage: play_signals_test.sh ZOLVAK DEMO HUFF_DEEP WORKDIR (SDL's offscreen
# driver).
set -u
HERE=$(dirname "$0")
. "$HERE/play_common.sh"
begin_test "$1" "$2" "$4" demo.gba
cp "$3" "$DIR/huff.gba"
export SDL_VIDEODRIVER=offscreen XDG_CACHE_HOME="$DIR/cache"

# The demo counts its launches in SRAM in its first frames; a hang-up once
# they have run must still write that. ("playing" is said before the first
# frame, and a session stopped before any frame has nothing to save.)
start_play "$DIR" "$DIR/demo.gba" --status --interp
wait_playing "$DIR"
sleep 1
kill -HUP "$PLAY_PID"
wait_exit 60 KILL
status=$?
[ "$status" -eq 0 ] || { cat "$DIR/err"; fail "play exited with status $status after SIGHUP"; }
[ -f "$DIR/demo.sav" ] || { cat "$DIR/err"; fail "no demo.sav after SIGHUP"; }
[ "$(od -An -tx1 -j2 -N1 "$DIR/demo.sav" | tr -d ' ')" = 5a ] ||
    fail "demo.sav lacks the launch count the demo wrote"

# A first launch translates before its window opens. The compiler waits a
# few seconds before it compiles, so the signal surely lands while the
# build is under way, however fast this machine builds the demo.
cat > "$DIR/slow-cc" <<'CC'
#!/bin/sh
sleep 3
exec cc "$@"
CC
chmod +x "$DIR/slow-cc"
GBA_ZOLVAK_CC="$DIR/slow-cc" start_play "$DIR" "$DIR/demo.gba" --status
n=0
until grep -q '^STATUS building' "$DIR/out" 2>/dev/null; do
    kill -0 "$PLAY_PID" 2>/dev/null || { cat "$DIR/err"; fail "play ended before building"; }
    n=$((n + 1))
    [ "$n" -lt 600 ] || fail "no STATUS building line after 60 s"
    sleep 0.1
done
kill -TERM "$PLAY_PID"
wait_exit 60 KILL
status=$?
[ "$status" -eq 0 ] || { cat "$DIR/err"; fail "play exited with status $status after SIGTERM while building"; }
grep -q '^STATUS playing$' "$DIR/out" && fail "the session went on to play after SIGTERM"

# The first frame makes a 16 MiB Huffman call down a deep tree.
start_play "$DIR" "$DIR/huff.gba" --status --interp
wait_playing "$DIR"
sleep 1
kill -TERM "$PLAY_PID"
wait_exit 60 KILL
status=$?
[ "$status" -eq 0 ] || { cat "$DIR/err"; fail "play exited with status $status after SIGTERM"; }
echo "PASS"
