#!/bin/sh
# A first launch of an executable copied without its tcc/ folder: before the
# build starts, the progress a launcher reads ("STATUS building ...") and
# the lines a player sees say that this launch takes minutes, and why.
# Usage: play_slow_build_test.sh ZOLVAK IMAGE WORKDIR (SDL's offscreen driver).
set -u
HERE=$(dirname "$0")
. "$HERE/play_common.sh"
begin_test "$1" "$2" "$3" image.gba
mkdir -p "$DIR/bin"
cp "$1" "$DIR/bin/zolvak"
ZOLVAK="$DIR/bin/zolvak"
unset QORV_TCC_LIBRARY GBA_ZOLVAK_CC GBA_ZOLVAK_TCC_LIB GBA_ZOLVAK_FORCE_TCC

first_launch "$DIR"
# The notice comes before any progress of the build itself.
notice=$(grep -n '^STATUS building ' "$DIR/out" | grep -m 1 -v '^[0-9]*:STATUS building 0$')
echo "$notice" | grep -q '^[0-9]*:STATUS building 0 .*minutes' ||
    fail "the first progress text does not say the launch takes minutes: $notice"
echo "$notice" | grep -q 'no in-memory compiler' || fail "the progress text does not say why"
grep -q '^compiler: no in-memory compiler.*minutes' "$DIR/err" ||
    fail "no line for the player on standard error"
echo "PASS"
