# Shared steps of the play-session tests (sourced by sh). Each test gets a
# private folder with its own HOME, settings, saves and runtime folder, so
# nothing of the user's (or of another test) is read or written.

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# begin_test ZOLVAK IMAGE DIR NAME: sets ZOLVAK and DIR, makes the private
# folder afresh and copies the image into it as NAME.
begin_test() {
    ZOLVAK=$1
    DIR=$3
    rm -rf "$DIR"
    make_home "$DIR"
    cp "$2" "$DIR/$4"
}

# make_home DIR: a private home with the test settings (windowed, 3:2).
make_home() {
    mkdir -p "$1/home/.config/QORVZolvak" "$1/run" "$1/saves"
    chmod 700 "$1/run"
    printf 'video.fullscreen = false\nvideo.aspect = 3:2\n' > "$1/home/.config/QORVZolvak/av.cfg"
    export HOME="$1/home" XDG_RUNTIME_DIR="$1/run" QORV_SAVES_DIR="$1/saves"
    export XDG_CONFIG_HOME="$1/home/.config" XDG_DATA_HOME="$1/home/.local/share"
    # No ALSA configuration at all: no output device.
    : > "$1/no-audio.conf"
    export ALSA_CONFIG_PATH="$1/no-audio.conf"
}

# start_play DIR ARGS...: runs zolvak play in the background; its output
# goes to DIR/out and DIR/err, its process id to PLAY_PID.
start_play() {
    dir=$1
    shift
    # Emptied here, not only by the background job's redirection: that runs
    # in the forked shell, and a wait_playing right after this would meet an
    # earlier session's "STATUS playing" still in the file.
    : > "$dir/out"
    : > "$dir/err"
    "$ZOLVAK" play "$@" > "$dir/out" 2> "$dir/err" &
    PLAY_PID=$!
}

# wait_playing DIR: waits (at most 60 s) for the "STATUS playing" line.
wait_playing() {
    n=0
    while ! grep -q '^STATUS playing$' "$1/out" 2>/dev/null; do
        kill -0 "$PLAY_PID" 2>/dev/null || { cat "$1/err" >&2; fail "play ended before its window opened"; }
        n=$((n + 1))
        [ "$n" -lt 600 ] || fail "no STATUS playing line after 60 s"
        sleep 0.1
    done
}

# first_launch DIR: a launcher's first launch of DIR/image.gba with --status
# on SDL's offscreen driver and the empty translation cache DIR/cache, until
# it plays; prints what the launcher read and checks the image was built.
first_launch() {
    export SDL_VIDEODRIVER=offscreen XDG_CACHE_HOME="$1/cache"
    start_play "$1" "$1/image.gba" --status
    wait_playing "$1"
    stop_play
    cat "$1/out"
    grep -q "first launch: translating image" "$1/err" || fail "no first-launch build"
}

# wait_exit SECONDS SIGNAL: waits for PLAY_PID to end and returns its
# status; a session still running after SECONDS gets SIGNAL and the test
# fails with its error output.
wait_exit() {
    n=0
    while kill -0 "$PLAY_PID" 2>/dev/null; do
        n=$((n + 1))
        [ "$n" -lt $(($1 * 10)) ] || {
            kill "-$2" "$PLAY_PID"
            cat "$DIR/err" >&2
            fail "play did not end within $1 s"
        }
        sleep 0.1
    done
    wait "$PLAY_PID"
}

# stop_play: SIGTERM, then the exit status must be 0.
stop_play() {
    kill -TERM "$PLAY_PID"
    wait "$PLAY_PID"
    status=$?
    [ "$status" -eq 0 ] || fail "play exited with status $status after SIGTERM"
}

# press KEY: holds KEY long enough for the game to see it, then lets go long
# enough for the release to be seen too.
press() {
    xdotool keydown "$1" sleep 0.15 keyup "$1" sleep 0.15
}

# hold_until KEY TEST: holds KEY until the shell command TEST succeeds (the
# session took the key; TEST waits for that itself, up to 30 s), then lets
# go and waits as long again (at least 0.15 s, and no more than 3 s, far
# more than one of the session's menu iterations even on a busy machine;
# the rest is the waits' own start-up), so that the release is taken before
# another press: a press the session never saw held is not lost.
hold_until() {
    xdotool keydown "$1"
    start=$(date +%s%N)
    if ! eval "$2"; then
        xdotool keyup "$1"
        cat "$DIR/err" >&2
        fail "the session did not take $1 within 30 s"
    fi
    xdotool keyup "$1"
    took=$(( ($(date +%s%N) - start) / 1000000 ))
    [ "$took" -ge 150 ] || took=150
    [ "$took" -le 3000 ] || took=3000
    sleep "$(awk -v ms="$took" 'BEGIN { printf "%.3f", ms / 1000 }')"
}

# within SECONDS TEST: polls the shell command TEST until it succeeds; fails
# after SECONDS.
within() {
    n=0
    until eval "$2"; do
        n=$((n + 1))
        [ "$n" -lt $(($1 * 10)) ] || return 1
        sleep 0.1
    done
}

# window_shot NAME: the session's window as DIR/NAME.xwd.
window_shot() {
    xwd -silent -name QORVZolvak > "$DIR/$1.xwd" || fail "no window named QORVZolvak"
}

# shot_wait MODE ARGS...: one of menu_shot.py's waits (see there).
shot_wait() {
    python3 "$HERE/menu_shot.py" "$@"
}

# press_seen KEY: a key press the open menu shows (a row or page it moves
# to): held until the window changes.
press_seen() {
    window_shot before
    hold_until "$1" 'shot_wait wait-change "$DIR/before.xwd" "$DIR/after.xwd"'
}

# open_menu: Escape until the window shows the menu over the game (the shot
# of the game before it is left in DIR/game.xwd, the menu in DIR/after.xwd).
open_menu() {
    window_shot game
    hold_until Escape 'shot_wait wait-menu "$DIR/game.xwd" "$DIR/after.xwd"'
}

# focus_window: gives the session's window the keyboard, so xdotool's keys
# reach it; sets WINDOW.
focus_window() {
    WINDOW=$(xdotool search --name QORVZolvak | head -n 1)
    [ -n "$WINDOW" ] || fail "no window named QORVZolvak"
    xdotool windowfocus "$WINDOW"
}

# shoot_still DIR: plays DIR/image.gba (a still picture) until its window
# shows it, dumps the window into DIR/shot.xwd and ends the session; what
# the session had said by the time of the shot is in DIR/err-at-shot.
shoot_still() {
    start_play "$1" "$1/image.gba" --status --interp
    wait_playing "$1"
    shot_wait wait-stands "$1/shot.xwd" "$1/err" "$1/err-at-shot" || {
        cat "$1/err" >&2
        fail "the window never showed a standing picture"
    }
    stop_play
}

# start_pulse DIR SINK: a PulseAudio daemon of the test's own (not
# daemonized, its id in PULSE_PID, its log in DIR/pulse.log) with one null
# sink named SINK, and ALSA's default device routed to it through the pulse
# plugin. stop_pulse ends it; call it from the test's exit trap.
PULSE_PID=
start_pulse() {
    command -v pulseaudio > /dev/null || fail "pulseaudio is not installed"
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm=yes \
        --load="module-null-sink sink_name=$2" \
        --load="module-native-protocol-unix" 2> "$1/pulse.log" &
    PULSE_PID=$!
    n=0
    until pactl info > /dev/null 2>&1; do
        kill -0 "$PULSE_PID" 2>/dev/null || { cat "$1/pulse.log" >&2; fail "pulseaudio did not start"; }
        n=$((n + 1))
        [ "$n" -lt 100 ] || fail "pulseaudio does not answer"
        sleep 0.1
    done
    printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' > "$1/alsa.conf"
    export ALSA_CONFIG_PATH="$1/alsa.conf"
}

stop_pulse() {
    [ -n "$PULSE_PID" ] && kill "$PULSE_PID" 2>/dev/null && wait "$PULSE_PID" 2>/dev/null
    PULSE_PID=
    return 0
}
