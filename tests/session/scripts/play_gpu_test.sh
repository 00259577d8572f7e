#!/bin/sh
# A windowed session on the GPU presenter under Xvfb (Mesa's llvmpipe):
# the adapter line and no fall-back; with the raw screen and nearest
# scaling the 720 x 480 window equals the picture `zolvak frames` renders,
# block by block at 3x; with the frontlit screen the subpixel grid shows
# its three stripes in blue, green, red order.
# Usage: play_gpu_test.sh ZOLVAK IMAGE WORKDIR (run under xvfb-run).
set -u
HERE=$(dirname "$0")
. "$HERE/play_common.sh"
unset MESA_GLES_VERSION_OVERRIDE

# shoot DIR: a screenshot of the session on the GPU presenter. A session
# on a CPU rasteriser rightly leaves it when its presents take longer than
# the session allows them, or does not take it at all on processors that
# other work keeps busy: a shot taken after the session left it is taken
# again, up to three times; a fall-back for any other reason fails at once.
# A machine that stays too busy for the CPU rasteriser cannot show the GPU
# presenter's picture: the test says so and is skipped.
shoot() {
    for attempt in 1 2 3; do
        shoot_still "$1"
        cat "$1/err"
        grep -q '^video: adapter=llvmpipe.* backend=OpenGL ES ' "$1/err" ||
            fail "no GPU adapter line for llvmpipe"
        grep -q '^video: .*CPU scaling' "$1/err-at-shot" || return 0
        grep -qE '^video: GPU presenter (on a CPU rasteriser takes .* ms a present|unavailable \(the adapter draws on the CPU, whose processors are all busy\))' "$1/err" ||
            fail "the session fell back to the CPU"
        echo "attempt $attempt: the machine was too busy for the CPU rasteriser; again"
        sleep 2
    done
    echo "SKIPPED: the machine stayed too busy for the CPU rasteriser on three attempts"
    exit 77
}

begin_test "$1" "$2" "$3/raw" image.gba
printf 'video.screen = raw\nvideo.scaling = nearest\n' >> "$HOME/.config/QORVZolvak/av.cfg"
shoot "$DIR"
"$ZOLVAK" frames "$DIR/image.gba" --frames 120 --out "$DIR/frames.ppm" > /dev/null 2>&1 ||
    fail "frames could not render the image"
python3 "$HERE/picture_compare.py" "$DIR/shot.xwd" "$DIR/frames.ppm" 3 "$DIR/shot.png" ||
    fail "the GPU window does not show the picture frames renders"

begin_test "$1" "$2" "$3/frontlit" image.gba
printf 'video.screen = frontlit\nvideo.scaling = nearest\n' >> "$HOME/.config/QORVZolvak/av.cfg"
shoot "$DIR"
# The 240 x 160 picture fills the 720 x 480 window at 3x from the left edge:
# a crop starting at a multiple of 3 starts a picture pixel.
python3 "$HERE/stripe_check.py" "$DIR/shot.xwd" 0 0 720 480 ||
    fail "no blue, green, red stripes in the frontlit picture"
echo "PASS"
