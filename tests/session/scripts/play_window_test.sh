#!/bin/sh
# A windowed session under Xvfb: the start-up and launcher lines, a clean
# exit on SIGTERM, and a screenshot of the 720 x 480 window that equals the
# picture `zolvak frames` renders for the image, block by block at 3x.
# Mesa is held to OpenGL ES 2, which the GPU presenter refuses: the session
# must say so and draw the same picture on the CPU.
# Usage: play_window_test.sh ZOLVAK IMAGE WORKDIR (run under xvfb-run).
set -u
HERE=$(dirname "$0")
. "$HERE/play_common.sh"
begin_test "$1" "$2" "$3" image.gba
export MESA_GLES_VERSION_OVERRIDE=2.0

shoot_still "$DIR"

cat "$DIR/err"
for line in "boot: BIOS HLE (no BIOS image installed)" "audio engine: " \
    "DEGRADED: no audio output device" \
    "video: GPU presenter unavailable (" "video: software presenter active"; do
    grep -qF "$line" "$DIR/err" || fail "missing line: $line"
done
[ "$(grep -c '^STATUS playing$' "$DIR/out")" -eq 1 ] || fail "STATUS playing not printed once"

"$ZOLVAK" frames "$DIR/image.gba" --frames 120 --out "$DIR/frames.ppm" > /dev/null 2>&1 ||
    fail "frames could not render the image"
python3 "$HERE/picture_compare.py" "$DIR/shot.xwd" "$DIR/frames.ppm" 3 "$DIR/shot.png" ||
    fail "the window does not show the picture frames renders"
echo "PASS"
