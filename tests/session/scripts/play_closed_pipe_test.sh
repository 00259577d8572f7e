#!/bin/sh
# A launcher that reads `play --status` (and the log) through a pipe and goes
# away while the game plays: the lines the session prints afterwards (here
# the fallback census at its end) find no reader. The session is not ended
# by that: a SIGTERM still ends it with status 0, the game's save is
# written and no lock file is left.
# Usage: play_closed_pipe_test.sh ZOLVAK IMAGE WORKDIR (SDL's offscreen driver).
set -u
HERE=$(dirname "$0")
. "$HERE/play_common.sh"
begin_test "$1" "$2" "$3" sram.gba
export SDL_VIDEODRIVER=offscreen ZOLVAK_TRACE_FALLBACK=1

for launch in 1 2; do
    rm -f "$DIR/pipe" "$DIR/sram.sav" "$DIR/read"
    mkfifo "$DIR/pipe"
    "$ZOLVAK" play "$DIR/sram.gba" --status --interp > "$DIR/pipe" 2>&1 &
    PLAY_PID=$!
    # The launcher: reads until the session plays, then closes its end.
    (
        while IFS= read -r line; do
            printf '%s\n' "$line" >> "$DIR/read"
            [ "$line" = "STATUS playing" ] && exit 0
        done
        exit 1
    ) < "$DIR/pipe" || { cat "$DIR/read"; fail "launch $launch: no STATUS playing"; }
    # The game has written its save memory, not yet written back to disk.
    sleep 0.5
    kill -TERM "$PLAY_PID"
    wait "$PLAY_PID"
    status=$?
    [ "$status" -eq 0 ] || fail "launch $launch: play ended with status $status after its reader went away"
    [ "$(wc -c < "$DIR/sram.sav" 2>/dev/null)" = 65536 ] ||
        fail "launch $launch: the game's save was not written"
    left=$(find "$DIR" -name '*.lock')
    [ -z "$left" ] || fail "launch $launch: lock files were left: $left"
done
echo "PASS"
