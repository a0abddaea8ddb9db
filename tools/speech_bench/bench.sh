#!/usr/bin/env bash
# Speech benchmark: builds what it needs, makes a random Whisper "small" model
# quantised to q8_0 and French speech with espeak-ng, then prints on this machine,
# in both decoding modes (the program's "unbounded" one and the benchmarks'
# "speech-like" one, see core/speech/whisper_engine.h):
#   1. transcribe_chunk on 5 s windows: median and p95 (model loaded);
#   2. whole file (60 s): orvalis-transcribe against whisper-cli, same model, threads,
#      beam 3, language, voice filter, run alternately round after round: per round
#      the wall times and their ratio; the median ratio with its spread (min-max of
#      the rounds), the CPU-time ratio and the real-time factor;
#   3. peak resident memory of each.
# Figures also go to build/bench/speech_bench.csv (one line per round and mode) and
# build/bench/speech_bench.txt (this output). whisper-cli has no speech-like mode: in
# that mode the ratio sets our speech-like decoding against its usual one.
# BENCH_CPU_SHARE=0.33 measures on a third of the machine's CPU time, as a PC three
# times slower (scripts/common.sh: limit_cpu_share).
# Needs the voice model ggml-silero-v6.2.0.bin in ORVALIS_SHARED_MODELS (default
# ../shared/models) or in the program's models folder. Not part of the test suite.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"
ROUNDS="${BENCH_ROUNDS:-5}"
THREADS="${BENCH_THREADS:-$(nproc)}"

install_packages
build_whisper
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${ORVALIS_BUILD_TYPE:-RelWithDebInfo}" \
    -DORVALIS_WHISPER_PREFIX="$WHISPER_PREFIX" -DORVALIS_SHARED_MODELS="$SHARED_MODELS_DIR" >/dev/null
fi
cmake --build "$BUILD_DIR" -j"$JOBS" --target make_random_whisper_model orvalis-transcribe speech_bench

WORK="$BUILD_DIR/bench"
mkdir -p "$WORK"
BIN="$BUILD_DIR/bin"
MODEL="$WORK/ggml-small-random-q8_0.bin"
if [ ! -f "$MODEL" ]; then
  echo "== Writing a random Whisper small model and quantising it to q8_0"
  "$BIN/make_random_whisper_model" small "$WORK/ggml-small-random-f16.bin" 1
  "$WHISPER_PREFIX/bin/whisper-quantize" "$WORK/ggml-small-random-f16.bin" "$MODEL.tmp" q8_0 >/dev/null 2>&1
  mv "$MODEL.tmp" "$MODEL"
  rm -f "$WORK/ggml-small-random-f16.bin"
fi

VAD="$BENCH_VAD"
if [ ! -f "$VAD" ]; then
  echo "ggml-silero-v6.2.0.bin not found (set ORVALIS_SHARED_MODELS or run scripts/download_models.sh)" >&2
  exit 1
fi

SPEECH="$WORK/consultation_fr.wav"
if [ ! -f "$SPEECH" ]; then
  echo "== Synthesising French speech (espeak-ng)"
  espeak-ng -v fr -f "$(dirname "${BASH_SOURCE[0]}")/consultation_fr.txt" -w "$WORK/raw.wav"
  sox "$WORK/raw.wav" -r 16000 -c 1 -b 16 "$SPEECH"
  rm -f "$WORK/raw.wav"
fi
FILE60="$WORK/consultation_60s.wav"
[ -f "$FILE60" ] || sox "$SPEECH" "$FILE60" trim 0 60
SECONDS60="$(soxi -D "$FILE60")"
CSV="$WORK/speech_bench.csv"
[ -f "$CSV" ] || echo "date,mode,round,threads,orvalis_s,orvalis_cpu_s,orvalis_mb,whisper_cli_s,whisper_cli_cpu_s,whisper_cli_mb,ratio,cpu_ratio,rtf" > "$CSV"
NOW="$(date -u +%Y-%m-%dT%H:%M:%SZ)"
limit_cpu_share

{
echo "== $NOW; speech: $(soxi -D "$SPEECH") s; model: $(du -h "$MODEL" | cut -f1); threads: $THREADS; $(nproc) cores"
echo "== Load average before: $(cut -d' ' -f1-3 /proc/loadavg) (figures assume an otherwise idle machine)"
echo "== $(processor_line)"

echo "== 1. transcribe_chunk on 5 s windows"
"$BIN/speech_bench" chunks --model "$MODEL" --vad "$VAD" --threads "$THREADS" "$SPEECH" 2>/dev/null
"$BIN/speech_bench" chunks --model "$MODEL" --vad "$VAD" --threads "$THREADS" --speech-like "$SPEECH" 2>/dev/null
echo "== 1b. the prompt's cost: speech-like, without and with a 100-term lexicon (windows, then the 60 s file)"
"$BIN/speech_bench" chunks --model "$MODEL" --vad "$VAD" --threads "$THREADS" --speech-like --lexicon 100 "$SPEECH" 2>/dev/null
"$BIN/speech_bench" file --model "$MODEL" --vad "$VAD" --threads "$THREADS" --speech-like "$FILE60" 2>/dev/null
"$BIN/speech_bench" file --model "$MODEL" --vad "$VAD" --threads "$THREADS" --speech-like --lexicon 100 "$FILE60" 2>/dev/null

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
minmax() { printf '%s\n' "$@" | sort -g | awk 'NR==1{lo=$1} {hi=$1} END {printf "%s-%s", lo, hi}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.3f", a/b}'; }

echo "== 2. Whole file (${SECONDS60} s), $ROUNDS rounds, each: orvalis unbounded, whisper-cli, orvalis speech-like"
declare -A wall cpu rss r cr
cli=(); cli_rss=()
for round in $(seq "$ROUNDS"); do
  read -r t c m < <("$BIN/speech_bench" measure "$BIN/orvalis-transcribe" --model "$MODEL" --vad "$VAD" \
                      --threads "$THREADS" "$FILE60")
  read -r t2 c2 m2 < <("$BIN/speech_bench" measure "$WHISPER_PREFIX/bin/whisper-cli" -m "$MODEL" \
                         -f "$FILE60" -l fr -bs 3 -t "$THREADS" --vad -vm "$VAD" -np -nt)
  read -r t3 c3 m3 < <("$BIN/speech_bench" measure "$BIN/orvalis-transcribe" --model "$MODEL" --vad "$VAD" \
                         --threads "$THREADS" --speech-like "$FILE60")
  cli+=("$t2"); cli_rss+=("$m2")
  for mode in unbounded speech-like; do
    if [ "$mode" = unbounded ]; then tw=$t; tc=$c; tm=$m; else tw=$t3; tc=$c3; tm=$m3; fi
    wall[$mode]+="$tw "; rss[$mode]+="$tm "
    r[$mode]+="$(ratio "$tw" "$t2") "; cr[$mode]+="$(ratio "$tc" "$c2") "
    echo "$NOW,$mode,$round,$THREADS,$tw,$tc,$tm,$t2,$c2,$m2,$(ratio "$tw" "$t2"),$(ratio "$tc" "$c2"),$(ratio "$tw" "$SECONDS60")" >> "$CSV"
  done
  echo "  round $round: orvalis unbounded ${t} s, whisper-cli ${t2} s (ratio $(ratio "$t" "$t2")); orvalis speech-like ${t3} s (ratio $(ratio "$t3" "$t2"))"
done
for mode in unbounded speech-like; do
  # shellcheck disable=SC2086
  set -- ${wall[$mode]}; mw=$(median "$@")
  # shellcheck disable=SC2086
  set -- ${r[$mode]}; mr=$(median "$@"); spread=$(minmax "$@")
  # shellcheck disable=SC2086
  set -- ${cr[$mode]}; mcr=$(median "$@")
  echo "  $mode: orvalis median ${mw} s, real-time factor $(ratio "$mw" "$SECONDS60"); ratio to whisper-cli median ${mr} (rounds ${spread}), CPU ratio ${mcr}"
done
echo "  whisper-cli median $(median "${cli[@]}") s, real-time factor $(ratio "$(median "${cli[@]}")" "$SECONDS60")"
# shellcheck disable=SC2086
echo "== 3. Peak RSS: orvalis unbounded $(median ${rss[unbounded]}) MB, speech-like $(median ${rss[speech-like]}) MB, whisper-cli $(median "${cli_rss[@]}") MB"
echo "== Load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
} | tee "$WORK/speech_bench.txt"
