#!/bin/sh
# A launcher's view of a first launch: with --status and an empty
# translation cache, the build's progress reaches standard output as
# "STATUS building {percent} {text}" lines, never going back, all before
# "STATUS playing"; the terminal bar stays off standard error.
# Usage: play_status_test.sh ZOLVAK IMAGE WORKDIR (SDL's offscreen driver).
set -u
HERE=$(dirname "$0")
. "$HERE/play_common.sh"
begin_test "$1" "$2" "$3" image.gba

first_launch "$DIR"
[ "$(head -n 1 "$DIR/out")" = "STATUS building 0" ] || fail "the first line is not STATUS building 0"
# Everything a launcher reads before STATUS playing: progress lines only.
sed '/^STATUS playing$/q' "$DIR/out" | grep '^STATUS ' > "$DIR/before"
[ "$(tail -n 1 "$DIR/before")" = "STATUS playing" ] || fail "no STATUS playing line"
[ "$(grep -c '^STATUS building [0-9]* .' "$DIR/before")" -ge 2 ] ||
    fail "no STATUS building progress lines with a text"
grep '^STATUS building' "$DIR/before" | cut -d' ' -f3 | awk '
    $1 < last { bad = 1 } { last = $1 } END { exit bad }' || fail "a percentage went back"
grep -q '%' "$DIR/err" && fail "the progress bar was drawn on standard error"
echo "PASS"
