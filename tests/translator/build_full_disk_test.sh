#!/bin/sh
# A build whose library does not fit on its disk reports the system's
# reason, not a file cut short, and leaves nothing there. The full disk is
# a tmpfs of 8 KiB, which only root can mount: otherwise the test is
# skipped.
# Usage: build_full_disk_test.sh ZOLVAK DEMO WORKDIR
set -u
ZOLVAK=$1
DIR=$3
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
[ "$(id -u)" = 0 ] || { echo "SKIP: mounting a small tmpfs needs root"; exit 77; }
rm -rf "$DIR"
mkdir -p "$DIR/full"
cp "$2" "$DIR/demo.gba"
mount -t tmpfs -o size=8k tmpfs "$DIR/full" 2>/dev/null || { echo "SKIP: cannot mount a tmpfs here"; exit 77; }
trap 'umount "$DIR/full"' EXIT
cd "$DIR" || exit 1
"$ZOLVAK" build demo.gba --out "$DIR/full/demo.so" > build.out 2> build.err && fail "the build succeeded on a full disk"
last=$(tr '\r' '\n' < build.err | grep -v '^$' | grep -v '^.\[K' | tail -n 1)
[ "$last" = "error: $DIR/full/demo.so: No space left on device (os error 28)" ] || fail "last line \"$last\""
left=$(find "$DIR/full" -type f)
[ -z "$left" ] || fail "the failed build left: $left"
echo "PASS"
