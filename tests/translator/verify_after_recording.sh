#!/bin/sh
# Verifies an image as its translation is meant to be built: a first build,
# one run that records the entries it left to the interpreter, then verify,
# whose build translates them too and compares the result with the
# interpreter. The labels go to a folder of this run's own.
# usage: verify_after_recording.sh ZOLVAK IMAGE FRAMES
set -e
zolvak=$1
image=$2
frames=$3
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_CONFIG_HOME="$home"
"$zolvak" build "$image" > /dev/null
"$zolvak" runc "$image" --frames "$frames" --record-labels > /dev/null 2> "$home/record.err" ||
    { cat "$home/record.err" >&2; exit 1; }
grep '^labels: ' "$home/record.err" || true
"$zolvak" verify "$image" --frames "$frames"
