#!/bin/sh
# The presenter is chosen before the first picture. With Mesa's CPU
# rasteriser held to one thread on a 4K screen, a fullscreen present cannot
# fit a frame's budget: the session must already have switched to drawing on
# the CPU when it reports "STATUS playing" (written once the window is up,
# before its first picture), and the one window it opened must stay the only
# one for the rest of the session: never closed and made anew.
# Usage: play_presenter_choice_test.sh ZOLVAK IMAGE WORKDIR WM
# (run under xvfb-run with a large screen; WM "openbox" starts that window
# manager first, "none" runs without one).
set -u
HERE=$(dirname "$0")
. "$HERE/play_common.sh"
begin_test "$1" "$2" "$3" image.gba
unset MESA_GLES_VERSION_OVERRIDE
export LP_NUM_THREADS=1
printf 'video.fullscreen = true\n' >> "$HOME/.config/QORVZolvak/av.cfg"

WM_PID=
cleanup() {
    [ -n "$WM_PID" ] && kill "$WM_PID" 2>/dev/null
    return 0
}
trap cleanup EXIT
if [ "$4" = openbox ]; then
    command -v openbox > /dev/null || fail "openbox is not installed"
    openbox --sm-disable > "$DIR/wm.log" 2>&1 &
    WM_PID=$!
    n=0
    until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
        n=$((n + 1))
        [ "$n" -lt 100 ] || fail "openbox did not start"
        sleep 0.1
    done
fi

start_play "$DIR" "$DIR/image.gba" --status --interp
wait_playing "$DIR"
# Standard error is unbuffered: what the session printed before its status
# line is in the file by now.
cp "$DIR/err" "$DIR/err.at-playing"
first=$(xdotool search --name '^QORVZolvak$' | sort)
[ -n "$first" ] || fail "no window named QORVZolvak"
# Long enough for the frame loop's own check of the GPU presenter's cost
# (after its first 90 presents) to have acted, had it been left to act.
sleep 4
later=$(xdotool search --name '^QORVZolvak$' | sort)
stop_play
cat "$DIR/err"
grep -q '^video: adapter=.*type=Cpu' "$DIR/err.at-playing" || fail "no CPU rasteriser adapter line"
grep -q '^video: .*CPU scaling active' "$DIR/err.at-playing" ||
    fail "the presenter was not chosen before the window showed"
[ "$(grep -c '^video: software presenter active' "$DIR/err")" -eq 1 ] ||
    fail "the software presenter did not start exactly once"
[ "$first" = "$later" ] || fail "the window was made anew: $first became $later"
[ "$(echo "$first" | wc -l)" -eq 1 ] || fail "more than one window: $first"
echo "PASS"
