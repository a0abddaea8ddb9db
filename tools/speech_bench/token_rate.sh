#!/usr/bin/env bash
# Where the speech-like decoding rate (SPEECH_LIKE_TOKENS_PER_SECOND in
# core/speech/whisper_engine.h) comes from: the tokens of consultation_fr.txt in
# Whisper's byte-level BPE vocabulary (npm js-tiktoken, pinned by the lock file)
# divided by the seconds of its espeak-ng reading that the voice filter keeps.
# Needs node/npm and the benchmark files that bench.sh makes.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$HERE/../../scripts/common.sh"
WORK="$BUILD_DIR/bench"
SPEECH="$WORK/consultation_fr.wav"
VAD="$BENCH_VAD"
[ -f "$SPEECH" ] || { echo "run tools/speech_bench/bench.sh first (it makes $SPEECH)" >&2; exit 1; }
cmake --build "$BUILD_DIR" -j"$JOBS" --target speech_bench >/dev/null
mkdir -p "$WORK/token_rate"
cp "$HERE/token_rate/package.json" "$HERE/token_rate/package-lock.json" "$HERE/token_rate/count.mjs" "$WORK/token_rate/"
(cd "$WORK/token_rate" && npm ci --silent --no-audit --no-fund >/dev/null)
read -r tokens words < <(cd "$WORK/token_rate" && node count.mjs "$HERE/consultation_fr.txt")
read -r kept total < <("$BUILD_DIR/bin/speech_bench" speech-seconds --vad "$VAD" "$SPEECH" 2>/dev/null)
echo "consultation_fr.txt: $words words, $tokens tokens; speech kept by the voice filter: $kept s of $total s"
awk -v t="$tokens" -v s="$kept" 'BEGIN { printf "tokens per second of speech kept: %.2f\n", t / s }'
