#!/bin/sh
# `zolvak build` stopped while its compilers run ends them, removes its
# files and says so in one line, with status 1: Ctrl+C (SIGINT to its
# process group), SIGTERM and SIGHUP to its process alone. A build killed
# outright (kill -9) cannot clean up; the next build in that folder removes
# what it left, but nothing of a process that still runs, no C kept on
# purpose and no file that is not a build's.
# Usage: build_stop_test.sh ZOLVAK DEMO WORKDIR
set -u
ZOLVAK=$1
DIR=$3
rm -rf "$DIR"
mkdir -p "$DIR"
cp "$2" "$DIR/demo.gba"
cd "$DIR" || exit 1
BUILD_PID=
# A failed case leaves no build and no compiler behind.
trap '[ -n "$BUILD_PID" ] && kill -KILL "$BUILD_PID" 2>/dev/null
      [ -f "$DIR/cc-pids" ] && kill -KILL $(cat "$DIR/cc-pids") 2>/dev/null' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# A compiler that takes as long as one of a large image does, and starts a
# process of its own, as a compiler driver does.
cat > long-cc <<CC
#!/bin/sh
echo \$\$ >> "$DIR/cc-pids"
sleep 600 &
echo \$! >> "$DIR/cc-pids"
wait
exec cc "\$@"
CC
chmod +x long-cc

running() {
    state=$(ps -o stat= -p "$1" 2>/dev/null)
    [ -n "$state" ] && [ "${state#Z}" = "$state" ]
}

# start_build: `zolvak build demo.gba` with the slow compiler, in a process
# group of its own with Ctrl+C's signal at its default, as an interactive
# shell starts a job (a script's background command would ignore it),
# until its compiler runs.
start_build() {
    rm -f cc-pids
    GBA_ZOLVAK_CC="$DIR/long-cc" python3 -c '
import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.setsid()
os.execv(sys.argv[1], sys.argv[1:])' "$ZOLVAK" build demo.gba > build.out 2> build.err &
    BUILD_PID=$!
    n=0
    until [ -f cc-pids ] && [ "$(wc -l < cc-pids)" = 2 ]; do
        kill -0 "$BUILD_PID" 2>/dev/null || { cat build.err; fail "build ended before its compiler ran"; }
        n=$((n + 1))
        [ "$n" -lt 600 ] || fail "no compiler after 60 s"
        sleep 0.1
    done
}

# stop_case SIGNAL TARGET: TARGET "group" or "process".
stop_case() {
    signal=$1 target=$2
    rm -rf out
    start_build
    if [ "$target" = group ]; then kill "-$signal" "-$BUILD_PID"; else kill "-$signal" "$BUILD_PID"; fi
    n=0
    while kill -0 "$BUILD_PID" 2>/dev/null && [ "$n" -lt 300 ]; do
        n=$((n + 1))
        sleep 0.1
    done
    kill -0 "$BUILD_PID" 2>/dev/null && fail "SIG$signal to the $target: the build still runs after 30 s"
    wait "$BUILD_PID"
    status=$?
    BUILD_PID=
    [ "$status" -eq 1 ] || { cat build.err; fail "SIG$signal to the $target: status $status, not 1"; }
    last=$(tr '\r' '\n' < build.err | grep -v '^$' | grep -v '^.\[K' | tail -n 1)
    [ "$last" = "error: build: stopped; nothing was written" ] || {
        cat build.err
        fail "SIG$signal to the $target: last line \"$last\""
    }
    for pid in $(cat cc-pids); do
        running "$pid" && fail "SIG$signal to the $target: compiler process $pid outlived the build"
    done
    left=$(find out -type f 2>/dev/null)
    [ -z "$left" ] || fail "SIG$signal to the $target left: $left"
}

stop_case INT group
stop_case TERM process
stop_case HUP process

# kill -9 leaves the C unit; its compilers are ended here, as a session
# manager ending the group would.
rm -rf out
# C files kept on purpose by a build that ended are the user's.
ZOLVAK_KEEP_C=1 GBA_ZOLVAK_CC=cc "$ZOLVAK" build demo.gba --out out/kept.so > build.out 2> build.err ||
    { cat build.err; fail "the build that keeps its C failed"; }
kept_c=$(ls out/kept.*.c 2>/dev/null)
[ -n "$kept_c" ] || fail "ZOLVAK_KEEP_C kept no C file"
start_build
kill -KILL "$BUILD_PID"
wait "$BUILD_PID" 2>/dev/null
dead=$BUILD_PID
BUILD_PID=
for pid in $(cat cc-pids); do kill -KILL "$pid" 2>/dev/null; done
unit=$(ls out/demo."$dead"-*.c 2>/dev/null)
[ -n "$unit" ] || fail "kill -9 left no C unit (nothing to show)"
# Beside it: an object and a TinyCC library its writer left unfinished, a
# unit of a build that still runs (this shell's number), and files of the
# user's that merely look like scratch.
: > "out/demo.$dead-0.0.o"
: > "out/demo.so.tcc-$dead.tmp"
cp "$unit" "out/other.$$-0.0.c"
echo "int main(void) { return 0; }" > "out/notes.$dead-0.0.c"
echo "notes" > "out/plan.c"
"$ZOLVAK" build demo.gba > build.out 2> build.err || { cat build.err; fail "the next build failed"; }
[ -f out/demo.so ] || fail "the next build wrote no library"
for gone in "$unit" "out/demo.$dead-0.0.o" "out/demo.so.tcc-$dead.tmp"; do
    [ -e "$gone" ] && fail "the next build left $gone"
done
for kept in "out/other.$$-0.0.c" "out/notes.$dead-0.0.c" out/plan.c $kept_c; do
    [ -e "$kept" ] || fail "the next build removed $kept"
done
echo "PASS"
