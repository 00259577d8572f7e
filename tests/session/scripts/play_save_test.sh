#!/bin/sh
# The cartridge save round trip on a conformance image that writes SRAM:
# a session ended by SIGTERM leaves a 65,536-byte .sav that the next launch
# loads; a .sav that cannot be read gives one DEGRADED line and is never
# overwritten; a .sav of a size the cartridge cannot hold is kept aside
# before the first write-back.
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

# The image's own save of a size its 64 KiB SRAM cannot hold (another
# program's 128 KiB or 1 MiB file, a 100-byte fragment): its bytes are kept
# under a name of their own before the first write-back, the player is told
# where once, and two sessions of write-backs later they are still there.
for size in 131072 1048576 100; do
    M="$DIR/misfit-$size"
    mkdir "$M"
    cp "$DIR/sram.gba" "$M/"
    # Erased memory as far as the cartridge reaches (the test program writes
    # its patterns over it), then bytes of the file's own.
    if [ "$size" -gt 65536 ]; then
        { head -c 65536 /dev/zero | tr '\0' '\377'; head -c $((size - 65536)) /dev/urandom; } \
            > "$M/sram.sav"
    else
        head -c "$size" /dev/zero | tr '\0' '\377' > "$M/sram.sav"
    fi
    chmod 640 "$M/sram.sav"
    cp -p "$M/sram.sav" "$M.before"
    for launch in 1 2; do
        start_play "$M" "$M/sram.gba" --status --interp
        wait_playing "$M"
        sleep 1
        stop_play
        cp "$M/err" "$M.err$launch"
    done
    KEPT="$M/sram.sav.$size-bytes"
    cmp -s "$KEPT" "$M.before" || { cat "$M.err1"; fail "the $size-byte save was not kept aside"; }
    [ "$(stat -c %a "$KEPT")" = 640 ] || fail "the kept $size-byte save is readable by more users"
    [ "$(wc -c < "$M/sram.sav")" -eq 65536 ] || fail "the $size-byte save was not written back"
    grep -qx "save: $M/sram.sav holds $size bytes, a size this cartridge's backup memory cannot hold; the file as found is kept as $KEPT" \
        "$M.err1" || { cat "$M.err1"; fail "the player was not told where the $size-byte save is kept"; }
    grep -q 'kept as' "$M.err2" && fail "the $size-byte save's copy was announced twice"
    [ "$(ls "$M" | grep -c bytes)" -eq 1 ] || fail "more than one copy of the $size-byte save"
done
echo "PASS"
