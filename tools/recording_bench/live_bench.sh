#!/usr/bin/env bash
# Live-text benchmark: a recording of LIVE_MINUTES (default 10) at real pace through
# the real recording tab, the window pool and the recogniser (random Whisper "small"
# q8_0 model, as tools/speech_bench/bench.sh makes it), with the French espeak-ng
# reading looped as the microphone. Runs, one after the other:
#   1. speech-like decoding, idle machine;
#   2. speech-like decoding, another process keeping one core busy;
#   3. the program's unbounded decoding, idle machine;
#   4. speech-like decoding while the WAV tab transcribes a 10-minute file (the
#      same reading looped).
# LIVE_RUNS picks some of them ("1 3"); RECORDING_BENCH names another build's
# recording_bench (to compare with an earlier version). Figures are printed and appended to
# build/bench/recording_bench.csv; the output is appended to build/bench/recording_bench.txt.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$HERE/../../scripts/common.sh"
MINUTES="${LIVE_MINUTES:-10}"
RUNS="${LIVE_RUNS:-1 2 3}"
THREADS="${BENCH_THREADS:-$(nproc)}"
WORK="$BUILD_DIR/bench"
if [ ! -f "$WORK/ggml-small-random-q8_0.bin" ] || [ ! -f "$WORK/consultation_fr.wav" ]; then
  echo "run tools/speech_bench/bench.sh first: it makes the model and the speech" >&2
  exit 1
fi
VAD="$BENCH_VAD"
cmake --build "$BUILD_DIR" -j"$JOBS" --target recording_bench >/dev/null
BENCH_BIN="${RECORDING_BENCH:-$BUILD_DIR/bin/recording_bench}"
if [[ " $RUNS " == *" 4 "* ]] && [ ! -f "$WORK/long600.wav" ]; then
  sox "$WORK/consultation_fr.wav" "$WORK/long.tmp.wav" repeat 6
  sox "$WORK/long.tmp.wav" "$WORK/long600.wav" trim 0 600
  rm -f "$WORK/long.tmp.wav"
fi
BASE="$WORK/live-base"
mkdir -p "$BASE/models"
ln -sf "$WORK/ggml-small-random-q8_0.bin" "$BASE/models/ggml-small-q8_0.bin"
ln -sf "$VAD" "$BASE/models/ggml-silero-v6.2.0.bin"
run() {
  echo "== $(date -u +%Y-%m-%dT%H:%M:%SZ), $BENCH_BIN $*, load average $(cut -d' ' -f1-3 /proc/loadavg)"
  QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$BENCH_BIN" live "$MINUTES" "$BASE" 1 \
    "$WORK/consultation_fr.wav" --threads "$THREADS" --csv "$WORK/recording_bench.csv" "$@" 2>/dev/null |
    grep -v '^box '
}
{
  for r in $RUNS; do
    case "$r" in
      1) run ;;
      2) run --busy-core ;;
      3) run --unbounded ;;
      4) run --with-file "$WORK/long600.wav" ;;
    esac
  done
} | tee -a "$WORK/recording_bench.txt"
