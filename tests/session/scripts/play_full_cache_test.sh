#!/bin/sh
# A first launch whose cache disk is full: a small file system of its own
# (a tmpfs of a few MiB in a private mount namespace) that the translation
# cache and the GL shader cache share, filled to the brim. The build cannot
# be written, so the session plays on the interpreter with one DEGRADED
# line, ends on SIGTERM with status 0, and leaves no library in the cache;
# the GPU presenter's shader cache failing on the same disk crashes nothing.
# Then, with room again, the next launch translates and loads its library.
# Usage: play_full_cache_test.sh ZOLVAK IMAGE WORKDIR (under Xvfb).
set -u
HERE=$(dirname "$0")
. "$HERE/play_common.sh"

# Inside the namespace: mount, fill, play.
if [ "${1:-}" = --inside ]; then
    shift
    begin_test "$1" "$2" "$3" image.gba
    mkdir -p "$DIR/cache"
    mount -t tmpfs -o size=4m tmpfs "$DIR/cache" || fail "cannot mount a tmpfs"
    export XDG_CACHE_HOME="$DIR/cache"
    # Full: a file takes every free block.
    dd if=/dev/zero of="$DIR/cache/fill" bs=4096 2> /dev/null
    [ "$(df --output=avail "$DIR/cache" | tail -n 1)" -eq 0 ] || fail "the cache disk is not full"

    start_play "$DIR" "$DIR/image.gba" --status
    wait_playing "$DIR"
    sleep 1
    stop_play
    cat "$DIR/err"
    [ "$(grep -c '^DEGRADED: native translation unavailable' "$DIR/err")" -eq 1 ] ||
        fail "no single DEGRADED line for the cache that cannot be written"
    grep -q "No space left on device" "$DIR/err" || fail "the DEGRADED line does not say why"
    grep -q '^native translation:' "$DIR/err" && fail "a translation was loaded from a full disk"
    find "$DIR/cache/QORVZolvak" -name '*.so*' | grep . && fail "a library was left in the cache"

    rm "$DIR/cache/fill"
    start_play "$DIR" "$DIR/image.gba" --status
    wait_playing "$DIR"
    stop_play
    grep -q '^native translation: [0-9]* blocks$' "$DIR/err" ||
        { cat "$DIR/err"; fail "no translation with room on the disk"; }
    echo "PASS"
    exit 0
fi

# A user namespace lets an ordinary user mount the tmpfs; where the system
# allows none, the test cannot run here.
if ! unshare -rm true 2> /dev/null; then
    echo "SKIP: no user and mount namespaces on this system"
    exit 77
fi
exec unshare -rm sh "$0" --inside "$@"
