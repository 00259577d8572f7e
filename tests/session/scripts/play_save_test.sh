#!/bin/sh
# The cartridge save round trip on a conformance image that writes SRAM:
# a session ended by SIGTERM leaves a 65,536-byte .sav that the next launch
# loads; a .sav that cannot be read gives one DEGRADED line and is never
# overwritten.
# Usage: play_save_test.sh ZOLVAK IMAGE WORKDIR (SDL's offscreen driver).
set -u
HERE=$(dirname "$0")
. "$HERE/play_common.sh"
begin_test "$1" "$2" "$3" sram.gba
export SDL_VIDEODRIVER=offscreen

start_play "$DIR" "$DIR/sram.gba" --status --interp
wait_playing "$DIR"
sleep 1
stop_play
[ -f "$DIR/sram.sav" ] || { cat "$DIR/err"; fail "no sram.sav after the session"; }
SIZE=$(wc -c < "$DIR/sram.sav")
[ "$SIZE" -eq 65536 ] || fail "sram.sav holds $SIZE bytes, not 65536"

start_play "$DIR" "$DIR/sram.gba" --status --interp
wait_playing "$DIR"
stop_play
grep -qx "loaded $DIR/sram.sav" "$DIR/err" || { cat "$DIR/err"; fail "second launch did not load the save"; }

# Unreadable: permission bits stop every user but root, so as root the
# session runs as "nobody" in a folder it may write to.
cp "$DIR/sram.sav" "$DIR/before.sav"
chmod 000 "$DIR/sram.sav"
if [ "$(id -u)" -eq 0 ]; then
    chmod 777 "$DIR" "$DIR/saves"
    chmod -R a+rwX "$DIR/home" "$DIR/run" "$DIR/sram.gba"
    ZOLVAK_AS="setpriv --reuid=65534 --regid=65534 --clear-groups $ZOLVAK"
else
    ZOLVAK_AS=$ZOLVAK
fi
$ZOLVAK_AS play "$DIR/sram.gba" --status --interp > "$DIR/out" 2> "$DIR/err" &
PLAY_PID=$!
wait_playing "$DIR"
sleep 2
stop_play
cat "$DIR/err"
[ "$(grep -c '^DEGRADED: cartridge save unreadable' "$DIR/err")" -eq 1 ] ||
    fail "no single DEGRADED line for the unreadable save"
chmod 644 "$DIR/sram.sav"
cmp -s "$DIR/sram.sav" "$DIR/before.sav" || fail "the unreadable save was changed"
echo "PASS"
