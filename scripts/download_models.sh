#!/usr/bin/env bash
# Downloads the two speech model files into the program's models folder, each checked
# against a published checksum before it is installed:
#   ggml-small-q8_0.bin     - Whisper "small" (ggml-small.bin from the whisper.cpp model
#                             repository, SHA-1 as listed by whisper.cpp), quantised here
#                             to 8 bits with whisper.cpp's own quantize tool;
#   ggml-silero-v6.2.0.bin  - the Silero voice-activity model (SHA-256).
# Usage: scripts/download_models.sh [MODELS_FOLDER]   (default: $HOME/Orvalis/models)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

DEST="${1:-$HOME/Orvalis/models}"
SMALL_URL="https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-small.bin"
SMALL_SHA1="55356645c2b361a969dfd0ef2c5a50d530afd8d5"
VAD_URL="https://huggingface.co/ggml-org/whisper-vad/resolve/main/ggml-silero-v6.2.0.bin"
VAD_SHA256="2aa269b785eeb53a82983a20501ddf7c1d9c48e33ab63a41391ac6c9f7fb6987"

mkdir -p "$DEST"
TMP="$(mktemp -d "$DEST/.download.XXXXXX")"
trap 'rm -rf "$TMP"' EXIT

fetch() {  # url file
  echo "== Downloading $1"
  curl -fL --retry 3 --progress-bar -o "$2" "$1"
}
check() {  # tool expected file
  local got
  got="$("$1" "$3" | cut -d' ' -f1)"
  if [ "$got" != "$2" ]; then
    echo "Checksum mismatch for $(basename "$3"): got $got, expected $2. Nothing installed." >&2
    exit 1
  fi
}

if [ ! -f "$DEST/ggml-small-q8_0.bin" ]; then
  [ -x "$WHISPER_PREFIX/bin/whisper-quantize" ] || build_whisper
  fetch "$SMALL_URL" "$TMP/ggml-small.bin"
  check sha1sum "$SMALL_SHA1" "$TMP/ggml-small.bin"
  echo "== Quantising to 8 bits (q8_0)"
  "$WHISPER_PREFIX/bin/whisper-quantize" "$TMP/ggml-small.bin" "$TMP/ggml-small-q8_0.bin" q8_0 >/dev/null
  mv "$TMP/ggml-small-q8_0.bin" "$DEST/ggml-small-q8_0.bin"
fi
if [ ! -f "$DEST/ggml-silero-v6.2.0.bin" ]; then
  fetch "$VAD_URL" "$TMP/ggml-silero-v6.2.0.bin"
  check sha256sum "$VAD_SHA256" "$TMP/ggml-silero-v6.2.0.bin"
  mv "$TMP/ggml-silero-v6.2.0.bin" "$DEST/ggml-silero-v6.2.0.bin"
fi
echo "== Speech models ready in $DEST"
