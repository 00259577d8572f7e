#!/bin/sh
# A first launch of an executable copied without its tcc/ folder. An image
# with little code builds in about a second: nothing says this launch takes
# minutes. An image with much code: once discovery has found it, before
# anything is compiled, the progress a launcher reads ("STATUS building
# ...") and the lines a player sees say that this launch takes minutes, and
# why. (A compiler stub that fails at once stands in for the minutes; the
# session then plays on the interpreter.)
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
grep -q 'minutes' "$DIR/out" "$DIR/err" &&
    fail "a small image's first launch says it takes minutes: $(grep -h minutes "$DIR/out" "$DIR/err")"

# 120,000 instructions of straight ARM code after the cartridge header.
LARGE="$DIR/large"
mkdir -p "$LARGE" "$LARGE/stub"
python3 - "$LARGE/image.gba" <<'PY'
import struct, sys
words = [0xEA00002E] + [0] * 47 + [0xE2800001] * 120000 + [0xEAFFFFFE]
open(sys.argv[1], "wb").write(b"".join(struct.pack("<I", w) for w in words))
PY
printf '#!/bin/sh\nexit 1\n' > "$LARGE/stub/cc"
chmod +x "$LARGE/stub/cc"
PATH="$LARGE/stub:$PATH" first_launch "$LARGE"
notice=$(grep -n '^STATUS building .*minutes' "$LARGE/out" | head -n 1)
[ -n "$notice" ] || fail "the progress text does not say the launch takes minutes"
echo "$notice" | grep -q 'no in-memory compiler' || fail "the progress text does not say why"
forging=$(grep -n '^STATUS building .*forging' "$LARGE/out" | head -n 1)
if [ -n "$forging" ]; then
    [ "${notice%%:*}" -lt "${forging%%:*}" ] || fail "the notice comes after compiling began"
fi
grep -q '^compiler: no in-memory compiler.*minutes' "$LARGE/err" ||
    fail "no line for the player on standard error"
echo "PASS"
