#!/usr/bin/env bash
# Live-text benchmark: a recording of LIVE_MINUTES (default 10) at real pace through
# the real recording tab, the window pool and the recogniser (random Whisper "small"
# q8_0 model, as tools/speech_bench/bench.sh makes it), with the French espeak-ng
# reading looped as the microphone. Runs, one after the other:
#   1. speech-like decoding, idle machine;
#   2. speech-like decoding, another process keeping one core busy;
#   3. the program's unbounded decoding, idle machine;
#   4. speech-like decoding while the WAV tab transcribes a 10-minute file (the
#      same reading looped, or LIVE_FILE);
#   5. speech-like decoding, two other processes (normal priority) keeping both
#      cores busy;
#   6. speech-like decoding, idle machine, a lexicon of 100 terms as the prompt of
#      every window (set against run 1 for the prompt's cost).
# BENCH_CPU_SHARE=0.33 runs them on a third of the machine's CPU time, as a PC
# three times slower (scripts/common.sh: limit_cpu_share).
# Decode threads are chosen per window as the program does, unless BENCH_THREADS
# gives a count. LIVE_RUNS picks some of them ("1 5"); RECORDING_BENCH names another
# build's recording_bench (to compare with an earlier version). Each run prints its
# figures (the first window's delay on its own, the threads of each window, the
# longest UI stall) and appends them to build/bench/live_bench.csv, one line per
# window to build/bench/live_windows.csv; the output is appended to
# build/bench/recording_bench.txt. At the end, build/bench/live_delays.png (gnuplot)
# shows the delay of each window over the recording, one line per run of this call.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$HERE/../../scripts/common.sh"
MINUTES="${LIVE_MINUTES:-10}"
RUNS="${LIVE_RUNS:-1 2 5 4}"
THREADS="${BENCH_THREADS:-0}"
WORK="$BUILD_DIR/bench"
if [ ! -f "$WORK/ggml-small-random-q8_0.bin" ] || [ ! -f "$WORK/consultation_fr.wav" ]; then
  echo "run tools/speech_bench/bench.sh first: it makes the model and the speech" >&2
  exit 1
fi
VAD="$BENCH_VAD"
cmake --build "$BUILD_DIR" -j"$JOBS" --target recording_bench >/dev/null
limit_cpu_share
BENCH_BIN="${RECORDING_BENCH:-$BUILD_DIR/bin/recording_bench}"
# The file transcribed beside run 4: LIVE_FILE, or the reading looped to 10 minutes.
FILE_BESIDE="${LIVE_FILE:-$WORK/long600.wav}"
if [[ " $RUNS " == *" 4 "* ]] && [ -z "${LIVE_FILE:-}" ] && [ ! -f "$FILE_BESIDE" ]; then
  sox "$WORK/consultation_fr.wav" "$WORK/long.tmp.wav" repeat 6
  sox "$WORK/long.tmp.wav" "$WORK/long600.wav" trim 0 600
  rm -f "$WORK/long.tmp.wav"
fi
BASE="$WORK/live-base"
mkdir -p "$BASE/models"
ln -sf "$WORK/ggml-small-random-q8_0.bin" "$BASE/models/ggml-small-q8_0.bin"
ln -sf "$VAD" "$BASE/models/ggml-silero-v6.2.0.bin"
# This call's windows only, for the picture.
WINDOWS_CSV="$WORK/live_windows.csv"
THIS_CALL_DIR="$(mktemp -d)"
THIS_CALL="$THIS_CALL_DIR/windows.csv"
trap 'rm -rf "$THIS_CALL_DIR"' EXIT
run() {
  local label="$1"
  shift
  echo "== $(date -u +%Y-%m-%dT%H:%M:%SZ), run \"$label\", $BENCH_BIN $*, load average $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "== $(processor_line)"
  QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$BENCH_BIN" live "$MINUTES" "$BASE" 1 \
    "$WORK/consultation_fr.wav" --threads "$THREADS" --label "$label" --csv "$WORK/live_bench.csv" \
    --windows-csv "$THIS_CALL" "$@" 2>/dev/null |
    grep -v '^box '
}
{
  for r in $RUNS; do
    case "$r" in
      1) run "idle" ;;
      2) run "one core busy" --busy-cores 1 ;;
      3) run "idle unbounded" --unbounded ;;
      4) run "beside a WAV" --with-file "$FILE_BESIDE" ;;
      5) run "both cores busy" --busy-cores 2 ;;
      6) run "idle lexicon 100" --lexicon 100 ;;
    esac
  done
} | tee -a "$WORK/recording_bench.txt"
if [ -f "$THIS_CALL" ]; then
  [ -f "$WINDOWS_CSV" ] || head -n1 "$THIS_CALL" > "$WINDOWS_CSV"
  tail -n +2 "$THIS_CALL" >> "$WINDOWS_CSV"
fi

# The picture: delay of each window (s) against its cut (min from Start), one line
# per run of this call.
PNG="$WORK/live_delays.png"
if command -v gnuplot >/dev/null 2>&1 && [ -f "$THIS_CALL" ] && [ "$(wc -l < "$THIS_CALL")" -gt 1 ]; then
  mapfile -t labels < <(tail -n +2 "$THIS_CALL" | cut -d, -f2 | awk '!seen[$0]++')
  {
    echo "set terminal pngcairo size 1000,500 font 'Noto Sans,10' noenhanced"
    echo "set output '$PNG'"
    echo "set datafile separator ','"
    echo "set title 'Live text: delay of each window ($MINUTES min, $(nproc) cores, random small q8_0)'"
    echo "set xlabel 'cut of the window (min from Start)'"
    echo "set ylabel 'delay from cut to text on screen (s)'"
    echo "set key top left"
    echo "set grid"
    echo "set yrange [0:*]"
    printf 'plot '
    first=1
    for l in "${labels[@]}"; do
      [ "$first" = 1 ] || printf ', '
      first=0
      printf "'%s' every ::1 using (strcol(2) eq '%s' ? \$4/60 : NaN):(\$5/1000) with linespoints pointsize 0.4 title '%s'" \
        "$THIS_CALL" "$l" "$l"
    done
    echo
  } | gnuplot && echo "== picture: $PNG"
else
  echo "== no picture (gnuplot missing or no window)"
fi
