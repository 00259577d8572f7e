#!/bin/sh
# A package whose manifest allows no interpreter runs translated code only:
# the first address its translation does not cover ends the session with
# the packaging defect's report (its own line) and exit status 2, and the player's
# cartridge save is still there, whole. The same package with the
# interpreter allowed plays on through the gap.
# Usage: play_native_only_test.sh ZOLVAK IMAGE EMPTY_TRANSLATION WORKDIR
# (SDL's offscreen driver).
set -u
HERE=$(dirname "$0")
. "$HERE/play_common.sh"
begin_test "$1" "$2" "$4" image.gba
export SDL_VIDEODRIVER=offscreen

# The package: the executable with its manifest, the image, a save and the
# pinned BIOS (a stand-in whose reset vector jumps to the cartridge).
PACK="$DIR/pack"
mkdir -p "$PACK"
cp "$ZOLVAK" "$PACK/zolvak"
{ printf '\002\363\240\343'; head -c 16380 /dev/zero; } > "$PACK/gba_bios.bin"
cp "$3" "$PACK/translation.so"
mv "$DIR/image.gba" "$PACK/image.gba"
# A packaged translation loads only with the check file the build writes
# beside it, naming the image and the library's own digest and size.
{
    printf 'zolvak translation check v1\n'
    printf 'image %s\n' "$(sha256sum "$PACK/image.gba" | cut -d' ' -f1)"
    printf 'library %s %s\n' "$(sha256sum "$PACK/translation.so" | cut -d' ' -f1)" \
        "$(wc -c < "$PACK/translation.so")"
} > "$PACK/translation.so.check"
head -c 32768 /dev/urandom > "$PACK/image.sav"
cp "$PACK/image.sav" "$DIR/before.sav"
ROM_PIN=$(sha256sum "$PACK/image.gba" | cut -d' ' -f1)
write_manifest() {
    cat > "$PACK/zolvak.pack.toml" <<TOML
[image]
rom-sha256 = "$ROM_PIN"
bios-sha256 = "$(sha256sum "$PACK/gba_bios.bin" | cut -d' ' -f1)"
[translation]
file = "translation.so"
[runtime]
interpreter = $1
TOML
}

write_manifest false
"$PACK/zolvak" play --status > "$DIR/out" 2> "$DIR/err" &
PLAY_PID=$!
wait_exit 30 TERM
status=$?
cat "$DIR/err"
[ "$status" -eq 2 ] || fail "the session ended with status $status, not 2"
grep -q "^error: " "$DIR/err" && fail "the defect line has an error: prefix"
# The translation covers nothing, not even the BIOS it boots from.
grep -q "^DEFECT: full zolvak missing native code at 00000000 (arm)" "$DIR/err" ||
    fail "no DEFECT line for the first missing block"
grep -q "^DEGRADED: packaged translation" "$DIR/err" && fail "fell back to the interpreter"
cmp -s "$PACK/image.sav" "$DIR/before.sav" || fail "the cartridge save was changed or lost"

write_manifest true
"$PACK/zolvak" play --status > "$DIR/out" 2> "$DIR/err" &
PLAY_PID=$!
wait_playing "$DIR"
sleep 0.5
stop_play
grep -q "DEFECT" "$DIR/err" && { cat "$DIR/err"; fail "a DEFECT where the interpreter is allowed"; }
echo "PASS"
