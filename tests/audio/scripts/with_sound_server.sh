#!/bin/sh
# with_sound_server.sh WORKDIR COMMAND...: runs COMMAND with ALSA's default
# device routed to a null sink of a PulseAudio daemon of its own, in a
# private runtime folder, and ends the daemon afterwards.
set -u
DIR=$1
shift
rm -rf "$DIR"
mkdir -p "$DIR/home" "$DIR/run"
chmod 700 "$DIR/run"
export HOME="$DIR/home" XDG_RUNTIME_DIR="$DIR/run" XDG_CONFIG_HOME="$DIR/home/.config"
command -v pulseaudio > /dev/null || { echo "FAIL: pulseaudio is not installed"; exit 1; }
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm=yes \
    --load="module-null-sink sink_name=zolvak_test" \
    --load="module-native-protocol-unix" 2> "$DIR/pulse.log" &
PULSE_PID=$!
trap 'kill "$PULSE_PID" 2>/dev/null; wait "$PULSE_PID" 2>/dev/null' EXIT
n=0
until pactl info > /dev/null 2>&1; do
    if ! kill -0 "$PULSE_PID" 2>/dev/null; then
        cat "$DIR/pulse.log" >&2
        echo "FAIL: pulseaudio did not start"
        exit 1
    fi
    n=$((n + 1))
    [ "$n" -lt 100 ] || { echo "FAIL: pulseaudio does not answer"; exit 1; }
    sleep 0.1
done
printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' > "$DIR/alsa.conf"
export ALSA_CONFIG_PATH="$DIR/alsa.conf" ZOLVAK_TEST_SOUND_SERVER=1
"$@"
