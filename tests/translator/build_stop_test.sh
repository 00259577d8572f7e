#!/bin/sh
# `zolvak build` stopped while its compilers run ends them, removes its
# files and says so in one line, with status 1: Ctrl+C (SIGINT to its
# process group), SIGTERM and SIGHUP to its process alone. A build stopped
# or failed in a folder without out/ leaves no out/. A build killed
# outright (kill -9) cannot clean up; the next build in that folder removes
# its scratch folder, but nothing a build still running holds, no C kept on
# purpose and no file that is not a build's. Links planted in out/ under
# the names a build could use are never written through, with any back end.
# With "namespace": a build in a pid namespace of its own while another
# runs outside it; both succeed (root only).
# Usage: build_stop_test.sh ZOLVAK DEMO WORKDIR [namespace]
set -u
ZOLVAK=$1
DIR=$3
MODE=${4:-}
rm -rf "$DIR"
mkdir -p "$DIR"
cp "$2" "$DIR/demo.gba"
cd "$DIR" || exit 1
BUILD_PID=
HOLDER_PID=
# A failed case leaves no build, no compiler and no lock holder behind.
trap '[ -n "$BUILD_PID" ] && kill -KILL "$BUILD_PID" 2>/dev/null
      [ -n "$HOLDER_PID" ] && kill -KILL "$HOLDER_PID" 2>/dev/null
      [ -f "$DIR/cc-pids" ] && kill -KILL $(cat "$DIR/cc-pids") 2>/dev/null
      touch "$DIR/gate"' EXIT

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
# A compiler that waits until the gate file is there.
cat > gate-cc <<CC
#!/bin/sh
echo \$\$ >> "$DIR/gated"
until [ -f "$DIR/gate" ]; do sleep 0.1; done
exec cc "\$@"
CC
# A compiler that compiles but fails every link.
cat > nolink-cc <<'CC'
#!/bin/sh
for a in "$@"; do [ "$a" = -shared ] && exit 1; done
exec cc "$@"
CC
chmod +x long-cc gate-cc nolink-cc

running() {
    state=$(ps -o stat= -p "$1" 2>/dev/null)
    [ -n "$state" ] && [ "${state#Z}" = "$state" ]
}

# The scratch folders in folder $1.
scratch_in() {
    find "$1" -maxdepth 1 -name '*.zolvak-build-*' 2>/dev/null
}

# pid_namespace_case: a build of demo.gba outside, held at its compiler by
# the gate, while a build of the same image runs to its end in a pid
# namespace of its own, where the outside build's process id names no
# process. Each keeps its own scratch; both succeed and leave nothing.
pid_namespace_case() {
    if [ "$(id -u)" != 0 ]; then
        echo "SKIP: a pid namespace of its own needs root (unshare -p)"
        exit 77
    fi
    if ! unshare -p -f --mount-proc true 2> unshare.err; then
        echo "SKIP: unshare -p -f --mount-proc is refused here: $(cat unshare.err)"
        exit 77
    fi
    rm -f gate gated
    GBA_ZOLVAK_CC="$DIR/gate-cc" "$ZOLVAK" build demo.gba > outside.out 2> outside.err &
    BUILD_PID=$!
    n=0
    until [ -s gated ]; do
        kill -0 "$BUILD_PID" 2>/dev/null || { cat outside.err; fail "the outside build ended before its compiler ran"; }
        n=$((n + 1))
        [ "$n" -lt 600 ] || fail "no compiler of the outside build after 60 s"
        sleep 0.1
    done
    GBA_ZOLVAK_CC=cc unshare -p -f --mount-proc "$ZOLVAK" build demo.gba > inside.out 2> inside.err ||
        { cat inside.err; fail "the build in its own pid namespace failed"; }
    touch gate
    wait "$BUILD_PID"
    status=$?
    BUILD_PID=
    [ "$status" -eq 0 ] || { cat outside.err; fail "the outside build failed (status $status) beside one in another pid namespace"; }
    left=$(cd out && ls -A | grep -vx -e demo.so -e demo.so.check)
    [ -z "$left" ] || fail "the two builds left: $left"
    echo "PASS"
    exit 0
}

[ "$MODE" = namespace ] && pid_namespace_case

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

# stop_case SIGNAL TARGET: TARGET "group" or "process". The folder has no
# out/ when the build starts, and has none after it.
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
    [ -e out ] && fail "SIG$signal to the $target left out/: $(find out)"
}

stop_case INT group
stop_case TERM process
stop_case HUP process

# A failed link into folders that were not there leaves none of them.
rm -rf made
GBA_ZOLVAK_CC="$DIR/nolink-cc" "$ZOLVAK" build demo.gba --out made/deeper/demo.so > build.out 2> build.err &&
    fail "a build whose link fails succeeded"
grep -q "^error: link failed$" build.err || { cat build.err; fail "no link error"; }
[ -e made ] && fail "the failed build left: $(find made)"

# link_case BACK_END: a build by that back end ("cc", "memory": TinyCC in
# memory, "folder": a TinyCC installation folder) into an out/ where links
# stand under every name a build of this process could have used beside
# the output (the process id is the shell's, which exec keeps), under the
# kept C's, the check's and the output's own names. None is written
# through: each victim outside out/ keeps its bytes, and a link to nothing
# makes nothing. The build succeeds, and the names it writes itself are
# plain files now.
link_case() {
    back_end=$1
    rm -rf out victims
    mkdir out victims
    for v in marker unit object library tcc folder kept check output; do
        echo victim > "victims/$v"
    done
    program=$ZOLVAK
    case $back_end in
        cc) set -- env GBA_ZOLVAK_CC=cc ;;
        memory) set -- env -u GBA_ZOLVAK_CC -u QORV_TCC_LIBRARY ;;
        folder)
            # A copy of the program without the adapter beside it, so the
            # folder is the compiler left.
            mkdir -p bin
            cp "$ZOLVAK" bin/zolvak
            program=$DIR/bin/zolvak
            set -- env -u GBA_ZOLVAK_CC -u QORV_TCC_LIBRARY GBA_ZOLVAK_FORCE_TCC=1 \
                GBA_ZOLVAK_TCC_LIB="$(dirname "$ZOLVAK")/tcc"
            ;;
    esac
    "$@" ZOLVAK_KEEP_C=1 V="$DIR/victims" sh -c '
p=$$
ln -s "$V/marker" "out/demo.$p-0.building"
ln -s "$V/unit" "out/demo.$p-0.0.c"
ln -s "$V/object" "out/demo.$p-0.0.o"
ln -s "$V/made" "out/demo.$p-0.1.c"
ln -s "$V/library" "out/demo.so.zolvak-tmp-$p-0"
ln -s "$V/tcc" "out/demo.so.tcc-$p.tmp"
ln -s "$V/folder" "out/demo.so.zolvak-tmp-$p-0.zolvak-tmp-$p-1"
ln -s "$V/kept" out/demo.0.c
ln -s "$V/check" out/demo.so.check
ln -s "$V/output" out/demo.so
exec "$@"' sh "$program" build demo.gba > build.out 2> build.err ||
        { cat build.err; fail "$back_end: the build among planted links failed"; }
    for v in marker unit object library tcc folder kept check output; do
        [ "$(cat "victims/$v")" = victim ] || fail "$back_end: written through the planted link to victims/$v"
    done
    [ -e victims/made ] && fail "$back_end: a file made through a planted link to nothing"
    for own in out/demo.so out/demo.so.check; do
        [ -f "$own" ] && [ ! -L "$own" ] || fail "$back_end: $own is not the build's own file"
    done
    if [ "$back_end" != memory ]; then
        [ -f out/demo.0.c ] && [ ! -L out/demo.0.c ] || fail "$back_end: the kept C is not at out/demo.0.c"
        grep -q "^C kept: out/demo.0.c" build.out || { cat build.out; fail "$back_end: no line says where the C is"; }
    fi
    [ -z "$(scratch_in out)" ] || fail "$back_end: left $(scratch_in out)"
}

link_case cc
link_case memory
link_case folder

# kill -9 leaves the build's scratch folder with its C unit; its compilers
# are ended here, as a session manager ending the group would.
rm -rf out
# C files kept on purpose by a build that ended are the user's.
ZOLVAK_KEEP_C=1 GBA_ZOLVAK_CC=cc "$ZOLVAK" build demo.gba --out out/kept.so > build.out 2> build.err ||
    { cat build.err; fail "the build that keeps its C failed"; }
[ -f out/kept.0.c ] || fail "ZOLVAK_KEEP_C kept no C file at out/kept.0.c: $(ls out)"
start_build
kill -KILL "$BUILD_PID"
wait "$BUILD_PID" 2>/dev/null
dead=$BUILD_PID
BUILD_PID=
for pid in $(cat cc-pids); do kill -KILL "$pid" 2>/dev/null; done
left=$(scratch_in out)
[ -n "$left" ] && [ -f "$left/demo.0.c" ] || fail "kill -9 left no scratch folder with its C unit (nothing to show): $(find out)"
# Beside it: the scratch folder of a build that still runs (its lock is
# held, as a build in another pid namespace holds it), a link, a file and a
# folder holding a folder (no build makes one) of a scratch folder's name,
# and files of the user's that merely look like what builds write.
mkdir out/held.so.zolvak-build-AbCdEf
echo "held" > out/held.so.zolvak-build-AbCdEf/held.0.c
python3 -c '
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY)
fcntl.flock(fd, fcntl.LOCK_EX)
open(sys.argv[2], "w").close()
time.sleep(600)' out/held.so.zolvak-build-AbCdEf held-lock > /dev/null 2>&1 &
HOLDER_PID=$!
mkdir -p mine
echo "mine" > mine/notes.c
ln -s "$DIR/mine" out/link.so.zolvak-build-AbCdEf
echo "a file" > out/file.so.zolvak-build-AbCdEf
mkdir -p out/odd.so.zolvak-build-AbCdEf/sub
echo "odd" > out/odd.so.zolvak-build-AbCdEf/odd.c
cp "$left/demo.0.c" "out/demo.$dead-0.0.c"
: > "out/demo.so.tcc-$dead.tmp"
echo "notes" > out/plan.c
n=0
until [ -f held-lock ]; do
    n=$((n + 1))
    [ "$n" -lt 100 ] || fail "the lock holder did not lock"
    sleep 0.1
done
"$ZOLVAK" build demo.gba > build.out 2> build.err || { cat build.err; fail "the next build failed"; }
[ -f out/demo.so ] || fail "the next build wrote no library"
[ -e "$left" ] && fail "the next build left the killed build's $left"
for kept in out/held.so.zolvak-build-AbCdEf/held.0.c out/link.so.zolvak-build-AbCdEf \
    out/file.so.zolvak-build-AbCdEf out/odd.so.zolvak-build-AbCdEf/odd.c \
    out/odd.so.zolvak-build-AbCdEf/sub "out/demo.$dead-0.0.c" "out/demo.so.tcc-$dead.tmp" \
    out/plan.c mine/notes.c out/kept.0.c; do
    [ -e "$kept" ] || fail "the next build removed $kept"
done
kill -KILL "$HOLDER_PID" 2>/dev/null
HOLDER_PID=
echo "PASS"
