#!/usr/bin/env bash
# Speech benchmark: builds what it needs, makes a random Whisper "small" model
# quantised to q8_0 and French speech with espeak-ng, then prints on this machine:
#   1. transcribe_chunk on 5 s windows: median and p95 (model loaded);
#   2. whole file (60 s): orvalis-transcribe against whisper-cli, same model, threads,
#      beam 3, language, voice filter, run alternately: wall times and their ratio;
#   3. peak resident memory of each.
# Needs the voice model ggml-silero-v6.2.0.bin in ORVALIS_SHARED_MODELS (default
# ../shared/models) or in the program's models folder. Not part of the test suite.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"
ROUNDS="${BENCH_ROUNDS:-3}"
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

VAD="$SHARED_MODELS_DIR/ggml-silero-v6.2.0.bin"
[ -f "$VAD" ] || VAD="${HOME}/Orvalis/models/ggml-silero-v6.2.0.bin"
if [ ! -f "$VAD" ]; then
  echo "ggml-silero-v6.2.0.bin not found (set ORVALIS_SHARED_MODELS or run scripts/download_models.sh)" >&2
  exit 1
fi

SPEECH="$WORK/consultation_fr.wav"
if [ ! -f "$SPEECH" ]; then
  echo "== Synthesising French speech (espeak-ng)"
  espeak-ng -v fr -f "$(dirname "${BASH_SOURCE[0]}")/consultation_fr.txt" -w "$WORK/raw.wav"
  sox "$WORK/raw.wav" -r 16000 -c 1 -b 16 "$SPEECH"
  sox "$SPEECH" "$WORK/consultation_60s.wav" trim 0 60
  rm -f "$WORK/raw.wav"
fi
echo "== Speech: $(soxi -D "$SPEECH") s; model: $(du -h "$MODEL" | cut -f1); threads: $THREADS; $(nproc) cores"
echo "== Load average before: $(cut -d' ' -f1-3 /proc/loadavg) (figures assume an otherwise idle machine)"

echo "== 1. transcribe_chunk on 5 s windows"
"$BIN/speech_bench" chunks --model "$MODEL" --vad "$VAD" --threads "$THREADS" "$SPEECH" 2>/dev/null

echo "== 2. Whole file (60 s), alternately, $ROUNDS rounds"
ours=(); theirs=(); ours_rss=(); theirs_rss=()
for r in $(seq "$ROUNDS"); do
  read -r t m < <("$BIN/speech_bench" measure "$BIN/orvalis-transcribe" --model "$MODEL" --vad "$VAD" \
                    --threads "$THREADS" "$WORK/consultation_60s.wav")
  ours+=("$t"); ours_rss+=("$m")
  read -r t2 m2 < <("$BIN/speech_bench" measure "$WHISPER_PREFIX/bin/whisper-cli" -m "$MODEL" \
                      -f "$WORK/consultation_60s.wav" -l fr -bs 3 -t "$THREADS" --vad -vm "$VAD" -np -nt)
  theirs+=("$t2"); theirs_rss+=("$m2")
  echo "  round $r: orvalis-transcribe ${t} s (${m} MB), whisper-cli ${t2} s (${m2} MB)"
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
mo=$(median "${ours[@]}"); mt=$(median "${theirs[@]}")
echo "  median: orvalis-transcribe ${mo} s, whisper-cli ${mt} s, ratio $(awk -v a="$mo" -v b="$mt" 'BEGIN{printf "%.3f", a/b}')"
echo "== 3. Peak RSS: orvalis-transcribe $(median "${ours_rss[@]}") MB, whisper-cli $(median "${theirs_rss[@]}") MB"
echo "== Load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
