#!/bin/sh
# A stop signal at any moment of a first launch ends it as a stop ends a
# session later (status 0, no window), ends the compilers it started, and
# leaves the cache as it was: no library, no check, no C, no lock file. The
# next launch builds again and plays. Cases, one signal each: a guest that
# clears memory with the BIOS's RAM reset over and over, stopped during the
# profile run; an image stopped while its compilers run (a compiler that
# takes as long as one of a large image does, and starts a process of its
# own, as a compiler driver does); an image of a large cartridge's code
# stopped while TinyCC compiles it in memory, which goes no further once
# stopped (its progress never reaches the compile's end). And a first launch
# killed outright, whose scratch the next launch removes (with a compiler
# running, and with TinyCC in memory); a launch stopped while it waits for
# another's build of the same image. And a signal sent to the process
# TinyCC compiles in alone, not to the launch: it ends that process at once,
# before the compile or during it, and the launch says so and plays on the
# interpreter.
# Usage: play_first_launch_stop_test.sh ZOLVAK RAM_RESET_LOOP DEMO
#        MAKE_CALL_CHAIN_IMAGE WORKDIR
# (SDL's offscreen driver).
set -u
HERE=$(dirname "$0")
. "$HERE/play_common.sh"
begin_test "$1" "$2" "$5" loop.gba
cp "$3" "$DIR/demo.gba"
python3 "$4" "$DIR/chain.gba" || fail "cannot make the call-chain image"
export SDL_VIDEODRIVER=offscreen
PLAY_PID=
# A failed case leaves no session behind.
trap '[ -n "$PLAY_PID" ] && kill -KILL "$PLAY_PID" 2>/dev/null' EXIT

cat > "$DIR/long-cc" <<CC
#!/bin/sh
echo \$\$ >> "$DIR/cc-pids"
sleep 600 &
echo \$! >> "$DIR/cc-pids"
wait
exec cc "\$@"
CC
chmod +x "$DIR/long-cc"

# Whether process $1 still runs (a zombie left for an init that does not
# reap does not).
running() {
    state=$(ps -o stat= -p "$1" 2>/dev/null)
    [ -n "$state" ] && [ "${state#Z}" = "$state" ]
}

# stop_case SIGNAL IMAGE STAGE COMPILER: a first launch of IMAGE built by
# COMPILER ("" for the usual one), signalled once STAGE is reached:
# "profile" (the profile run reports progress), "compile" (the compiler
# runs) or "memory" (the in-memory compile runs).
stop_case() {
    signal=$1 image=$2 stage=$3 compiler=$4
    export XDG_CACHE_HOME="$DIR/cache-$signal-$stage"
    rm -f "$DIR/cc-pids"
    if [ -n "$compiler" ]; then export GBA_ZOLVAK_CC="$compiler"; else unset GBA_ZOLVAK_CC; fi
    start_play "$DIR" "$DIR/$image" --status
    case $stage in
        profile) reached='grep -q "^STATUS building [0-9]* running the intro" "$DIR/out"' ;;
        compile) reached='[ -f "$DIR/cc-pids" ] && [ "$(wc -l < "$DIR/cc-pids")" = 2 ]' ;;
        memory) reached='grep -q "^STATUS building [0-9]* compiling in memory with TinyCC" "$DIR/out"' ;;
    esac
    within 60 "$reached || ! kill -0 $PLAY_PID 2>/dev/null" || fail "$image: no $stage after 60 s"
    kill -0 "$PLAY_PID" 2>/dev/null || { cat "$DIR/err"; fail "$image: play ended before its $stage"; }
    # Whatever the session runs beside itself now must end with it.
    [ "$stage" = memory ] && pgrep -P "$PLAY_PID" >> "$DIR/cc-pids"
    kill "-$signal" "$PLAY_PID"
    wait_exit 30 KILL
    status=$?
    [ "$status" -eq 0 ] || { cat "$DIR/err"; fail "$image: status $status after SIG$signal"; }
    grep -q '^STATUS playing$' "$DIR/out" && fail "$image: the session played after SIG$signal"
    grep -q "first launch: stopped" "$DIR/err" || { cat "$DIR/err"; fail "$image: no stop line"; }
    if [ "$stage" = memory ] && grep -q '^STATUS building 98 ' "$DIR/out"; then
        cat "$DIR/out"
        fail "$image: the in-memory compile ran to its end after SIG$signal"
    fi
    if [ -f "$DIR/cc-pids" ]; then
        for pid in $(cat "$DIR/cc-pids"); do
            running "$pid" && fail "$image: compiler process $pid outlived the session"
        done
    fi
    left=$(find "$XDG_CACHE_HOME" -type f)
    [ -z "$left" ] || fail "$image: SIG$signal left in the cache: $left"

    # The next launch builds the same entry again (the compiler of the same
    # kind) and plays.
    [ -n "$compiler" ] && export GBA_ZOLVAK_CC=cc
    start_play "$DIR" "$DIR/$image" --status
    wait_playing "$DIR"
    stop_play
    grep -q "first launch: translating image" "$DIR/err" || fail "$image: the next launch did not build"
    grep -q "DEGRADED: native" "$DIR/err" && { cat "$DIR/err"; fail "$image: the next launch has no native code"; }
    unset GBA_ZOLVAK_CC
}

stop_case TERM loop.gba profile ""
stop_case INT demo.gba compile "$DIR/long-cc"
stop_case HUP demo.gba compile "$DIR/long-cc"
# A first launch killed outright (kill -9) while its compiler runs leaves its
# C units in the cache, in its scratch folder; the next launch, built by
# TinyCC under another name, removes them. So does a launch of another
# image after one killed while TinyCC compiled in memory.
export XDG_CACHE_HOME="$DIR/cache-KILL" GBA_ZOLVAK_CC="$DIR/long-cc"
rm -f "$DIR/cc-pids"
start_play "$DIR" "$DIR/demo.gba" --status
within 60 '[ -f "$DIR/cc-pids" ] && [ "$(wc -l < "$DIR/cc-pids")" = 2 ]' || fail "kill -9: no compiler after 60 s"
kill -KILL "$PLAY_PID"
wait "$PLAY_PID" 2>/dev/null
for pid in $(cat "$DIR/cc-pids"); do kill -KILL "$pid" 2>/dev/null; done
scratch=$(find "$XDG_CACHE_HOME" -name '*.zolvak-build-*')
[ -n "$scratch" ] && [ -n "$(find "$scratch" -name '*.c')" ] ||
    fail "kill -9 left no scratch folder with C units (nothing to show): $(find "$XDG_CACHE_HOME")"
unset GBA_ZOLVAK_CC
start_play "$DIR" "$DIR/demo.gba" --status
wait_playing "$DIR"
stop_play
left=$(find "$XDG_CACHE_HOME" -name '*.c' -o -name '*.o' -o -name '*.zolvak-build-*')
[ -z "$left" ] || fail "the launch after a kill -9 left: $left"
export XDG_CACHE_HOME="$DIR/cache-KILL-memory"
start_play "$DIR" "$DIR/chain.gba" --status
within 60 'grep -q "^STATUS building [0-9]* compiling in memory with TinyCC" "$DIR/out"' || fail "kill -9: no in-memory compile after 60 s"
kill -KILL "$PLAY_PID"
wait "$PLAY_PID" 2>/dev/null
[ -n "$(find "$XDG_CACHE_HOME" -name '*.zolvak-build-*')" ] ||
    fail "kill -9 during the in-memory compile left no scratch folder (nothing to show)"
start_play "$DIR" "$DIR/demo.gba" --status
wait_playing "$DIR"
stop_play
left=$(find "$XDG_CACHE_HOME" -name '*.zolvak-build-*')
[ -z "$left" ] || fail "the launch after a kill -9 during the in-memory compile left: $left"

# A launch that waits for another launch's build of the same image (the
# same bytes under another name, with a save of its own), stopped while it
# waits, says that the other goes on; the other then plays, and the launch
# after both loads what it built.
cat > "$DIR/gate-cc" <<CC
#!/bin/sh
until [ -f "$DIR/gate" ]; do sleep 0.1; done
exec cc "\$@"
CC
chmod +x "$DIR/gate-cc"
export XDG_CACHE_HOME="$DIR/cache-WAIT" GBA_ZOLVAK_CC="$DIR/gate-cc"
cp "$DIR/demo.gba" "$DIR/twin.gba"
rm -f "$DIR/gate"
"$ZOLVAK" play "$DIR/twin.gba" --status > "$DIR/twin.out" 2> "$DIR/twin.err" &
TWIN_PID=$!
# A failed case leaves neither launch, and the gate open for their compiler.
trap '[ -n "$PLAY_PID" ] && kill -KILL "$PLAY_PID" 2>/dev/null; kill -KILL "$TWIN_PID" 2>/dev/null
      touch "$DIR/gate"' EXIT
within 60 'grep -q "^STATUS building [0-9]* forging" "$DIR/twin.out"' || { cat "$DIR/twin.err"; fail "wait: the first launch does not compile"; }
start_play "$DIR" "$DIR/demo.gba" --status
within 60 'grep -q "another process is translating this image; waiting for it" "$DIR/err"' || { cat "$DIR/err"; fail "wait: the second launch does not wait"; }
kill -TERM "$PLAY_PID"
wait_exit 30 KILL
status=$?
[ "$status" -eq 0 ] || { cat "$DIR/err"; fail "wait: status $status after SIGTERM"; }
grep -qx "first launch: stopped while another launch translates the image; that launch goes on, and the next launch uses its translation" "$DIR/err" || { cat "$DIR/err"; fail "wait: no line for the stop of a waiting launch"; }
grep -q "the next launch translates the image" "$DIR/err" && fail "wait: the waiting launch says the next launch translates"
touch "$DIR/gate"
within 60 'grep -q "^STATUS playing$" "$DIR/twin.out"' || { cat "$DIR/twin.err"; fail "wait: the first launch did not play"; }
kill -TERM "$TWIN_PID"
wait "$TWIN_PID"
# The same back end, so the same cache entry (the gate is open now).
start_play "$DIR" "$DIR/demo.gba" --status
wait_playing "$DIR"
stop_play
grep -q "first launch: translating image" "$DIR/err" && fail "wait: the launch after both translated again"
unset GBA_ZOLVAK_CC

stop_case TERM chain.gba memory ""
stop_case INT chain.gba memory ""
stop_case HUP chain.gba memory ""

# compile_child: waits (up to 60 s) for the process the session forks to
# compile the large image in; its id in CHILD. It lives for as long as
# discovery and the compile take, so it is looked for often.
compile_child() {
    n=0
    until CHILD=$(pgrep -P "$PLAY_PID") && [ -n "$CHILD" ]; do
        kill -0 "$PLAY_PID" 2>/dev/null || { cat "$DIR/err"; fail "play ended before its compile"; }
        n=$((n + 1))
        [ "$n" -lt 6000 ] || fail "no compile process after 60 s"
        sleep 0.01
    done
}

# child_case SIGNAL NUMBER NAME STAGE: a first launch of the large image
# whose compile process alone gets SIGNAL, "before" its compile (while it
# discovers the code; held still while that is checked) or during it
# ("memory").
child_case() {
    signal=$1 number=$2 name=$3 stage=$4
    export XDG_CACHE_HOME="$DIR/cache-child-$signal-$stage"
    unset GBA_ZOLVAK_CC
    start_play "$DIR" "$DIR/chain.gba" --status
    compiling='grep -q "^STATUS building [0-9]* compiling in memory with TinyCC" "$DIR/out"'
    if [ "$stage" = memory ]; then
        within 60 "$compiling || ! kill -0 $PLAY_PID 2>/dev/null" || fail "SIG$signal $stage: no compile after 60 s"
        compile_child
        kill "-$signal" "$CHILD"
    else
        compile_child
        kill -STOP "$CHILD"
        if eval "$compiling"; then
            kill -CONT "$CHILD"
            fail "SIG$signal $stage: the compile had begun when its process was found"
        fi
        kill "-$signal" "$CHILD"
        kill -CONT "$CHILD"
    fi
    wait_playing "$DIR"
    line="DEGRADED: native translation unavailable (TinyCC C compilation: the process ended by signal $number ($name)); interpreter only"
    grep -qxF "$line" "$DIR/err" || { cat "$DIR/err"; fail "SIG$signal $stage: no line for the compile's end by the signal"; }
    grep -q "first launch: stopped" "$DIR/err" && fail "SIG$signal $stage: the launch took the signal for its own stop"
    stop_play
    left=$(find "$XDG_CACHE_HOME/QORVZolvak" -type f 2>/dev/null)
    [ -z "$left" ] || fail "SIG$signal $stage: the ended compile left in the cache: $left"
}

child_case TERM 15 Terminated before
child_case INT 2 Interrupt before
child_case HUP 1 Hangup before
child_case TERM 15 Terminated memory
child_case INT 2 Interrupt memory
child_case HUP 1 Hangup memory
echo "PASS"
