#!/bin/sh
# The overlay menu in a windowed session under Xvfb: Escape pauses the game
# and shows the root page over it (the screenshot equals the menu drawn over
# a screenshot of the game), Escape again resumes, and a volume change made
# with the arrow keys and Return is saved to av.cfg.
# Usage: play_menu_test.sh ZOLVAK MENU_OVER_PICTURE IMAGE WORKDIR (under xvfb-run).
set -u
HERE=$(dirname "$0")
. "$HERE/play_common.sh"
DRAW=$2
begin_test "$1" "$3" "$4" image.gba
CFG="$DIR/home/.config/QORVZolvak/av.cfg"

start_play "$DIR" "$DIR/image.gba" --status --interp
wait_playing "$DIR"
focus_window
# The fixture draws one still picture of colour bands; the menu is judged
# over it once the window shows it.
shot_wait wait-stands "$DIR/game.xwd" "$DIR/err" "$DIR/err-at-shot" ||
    fail "the game's picture never showed and stood still"
hold_until Escape 'shot_wait wait-menu "$DIR/game.xwd" "$DIR/menu.xwd"'
python3 "$HERE/menu_shot.py" ppm "$DIR/game.xwd" "$DIR/game.ppm" || fail "cannot read the game shot"
"$DRAW" "$DIR/game.ppm" "$DIR/expected.ppm" || fail "cannot draw the expected menu"
python3 "$HERE/menu_shot.py" compare "$DIR/menu.xwd" "$DIR/expected.ppm" 8 "$DIR/menu.png" ||
    fail "the window does not show the root page over the game"

hold_until Escape 'shot_wait wait-same "$DIR/game.xwd" "$DIR/resumed.xwd"'

# Root page: Resume, Fast forward, Text bubbles, Audio; Audio's first row is
# the volume, which Left turns down a tenth.
open_menu
for key in Down Down Down Return Left; do press_seen "$key"; done
n=0
until grep -qx 'audio.volume = 0.9' "$CFG" 2>/dev/null; do
    n=$((n + 1))
    [ "$n" -lt 50 ] || { cat "$CFG" >&2; cat "$DIR/err" >&2; fail "audio.volume did not become 0.9"; }
    sleep 0.1
done
stop_play
echo "PASS"
