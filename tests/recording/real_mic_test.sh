#!/usr/bin/env bash
# Real capture test: a private PulseAudio in user mode with a null sink whose
# monitor is the default source; a French clip is played into the sink while the
# probe records through PortAudio. Exits 77 (skipped) only when PulseAudio cannot
# start at all on this machine.
set -uo pipefail
PROBE="$1"

if ! command -v pulseaudio >/dev/null 2>&1; then
  echo "SKIP: pulseaudio is not installed"; exit 77
fi
for tool in pactl pacat paplay espeak-ng sox; do
  command -v "$tool" >/dev/null 2>&1 || { echo "FAIL: $tool missing"; exit 1; }
done

RUNTIME="$(mktemp -d)"
chmod 700 "$RUNTIME"
export XDG_RUNTIME_DIR="$RUNTIME"
export PULSE_STATE_PATH="$RUNTIME/state" PULSE_CONFIG_PATH="$RUNTIME/config"
export PULSE_RUNTIME_PATH="$RUNTIME/pulse"
unset PULSE_SERVER
KEEPALIVE=""

cleanup() {
  [ -n "$KEEPALIVE" ] && kill "$KEEPALIVE" 2>/dev/null
  pulseaudio --kill 2>/dev/null
  rm -rf "$RUNTIME"
}
trap cleanup EXIT

if ! pulseaudio -D -n --exit-idle-time=-1 --log-target=stderr \
    -L module-native-protocol-unix -L "module-null-sink sink_name=vsink" 2>"$RUNTIME/pa.log"; then
  echo "SKIP: PulseAudio cannot start here:"; cat "$RUNTIME/pa.log"; exit 77
fi
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
if ! pactl info >/dev/null 2>&1; then
  echo "SKIP: PulseAudio started but does not answer:"; cat "$RUNTIME/pa.log"; exit 77
fi
pactl set-default-source vsink.monitor || { echo "FAIL: cannot set the default source"; exit 1; }
# Without a stream playing, the monitor delivers its first block late and the last
# second of the recording is lost.
# It plays a faint noise (-60 dB) so that the probe can see the first blocks arrive.
sox -q -n -r 16000 -c 1 -b 16 -e signed -t raw - synth 300 whitenoise vol 0.001 2>/dev/null |
  pacat --playback --latency-msec=20 --device=vsink --format=s16le --rate=16000 --channels=1 &
KEEPALIVE=$!

espeak-ng -v fr -s 150 -w "$RUNTIME/raw.wav" \
  "Le patient présente une douleur du genou droit depuis trois semaines, sans traumatisme." \
  || { echo "FAIL: espeak-ng"; exit 1; }
sox "$RUNTIME/raw.wav" -r 16000 -c 1 -b 16 "$RUNTIME/clip.wav" || { echo "FAIL: sox"; exit 1; }

for _ in $(seq 50); do pactl list short sinks | grep -q RUNNING && break; sleep 0.1; done
sleep 0.5
"$PROBE" "$RUNTIME/clip.wav" paplay --device=vsink
