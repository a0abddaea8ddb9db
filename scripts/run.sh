#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program.
#
# Without a real service to talk to (ORVALIS_SERVER_URL unset and the build's default
# address kept), it starts a demonstration: the local stand-in service with a demo
# account printed here, a scratch base folder (the doctor's $HOME/Orvalis is never
# touched) and, when the real Whisper weights are not installed, a generated model
# with random weights. Switches (see the README, "Demonstration mode"):
#   ORVALIS_DEMO=0|1   force real use / a demonstration
#   ORVALIS_DEMO_HOME  the demonstration's home folder (default build/demo-home)
#   ORVALIS_DEMO_PORT  the stand-in's first port to try (default 8765)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
setup_all
BIN="$BUILD_DIR/bin/transcript_claude_vps"

# The address the build was configured with; the project's default means "not set".
DEFAULT_URL="https://api.orvalis.fr"
built_url="$(sed -n 's/^ORVALIS_SERVER_URL:STRING=//p' "$BUILD_DIR/CMakeCache.txt" 2>/dev/null || true)"
demo="${ORVALIS_DEMO:-}"
if [ -z "$demo" ]; then
  if [ -z "${ORVALIS_SERVER_URL:-}" ] && [ "${built_url:-$DEFAULT_URL}" = "$DEFAULT_URL" ]; then demo=1; else demo=0; fi
fi
[ "$demo" = 1 ] || exec "$BIN" "$@"

DEMO_HOME="$(realpath -m "${ORVALIS_DEMO_HOME:-$BUILD_DIR/demo-home}")"
REAL_MODELS="${HOME:-.}/Orvalis/models"
MODELS="$DEMO_HOME/Orvalis/models"
WHISPER_FILE=ggml-small-q8_0.bin
VAD_FILE=ggml-silero-v6.2.0.bin
MARKER="$MODELS/MODELE_DEMO_ALEATOIRE.txt"
mkdir -p "$MODELS"

# Speech models: the real ones when installed, otherwise a random Whisper model (the
# program reads the marker file and says so in its journal).
if [ -f "$REAL_MODELS/$WHISPER_FILE" ]; then
  ln -sfn "$REAL_MODELS/$WHISPER_FILE" "$MODELS/$WHISPER_FILE"
  rm -f "$MARKER"
elif [ ! -f "$MODELS/$WHISPER_FILE" ] || [ -f "$MARKER" ]; then
  if [ ! -f "$MODELS/$WHISPER_FILE" ]; then
    cmake --build "$BUILD_DIR" -j"$JOBS" --target make_random_whisper_model >/dev/null
    "$BUILD_DIR/bin/make_random_whisper_model" tiny "$MODELS/$WHISPER_FILE.part" 7 >/dev/null
    mv "$MODELS/$WHISPER_FILE.part" "$MODELS/$WHISPER_FILE"
  fi
  cat >"$MARKER" <<'TXT'
Ce dossier de démonstration contient un modèle Whisper aux poids aléatoires
(ggml-small-q8_0.bin), écrit par scripts/run.sh : la transcription n'a aucun sens.
Supprimez ces deux fichiers pour télécharger le vrai modèle.
TXT
  echo "== Pas de vrai modèle Whisper : modèle aléatoire de démonstration dans $MODELS"
fi
if [ ! -e "$MODELS/$VAD_FILE" ]; then
  if [ -f "$REAL_MODELS/$VAD_FILE" ]; then
    ln -sfn "$REAL_MODELS/$VAD_FILE" "$MODELS/$VAD_FILE"
  elif [ -f "$SHARED_MODELS_DIR/$VAD_FILE" ]; then
    cp "$SHARED_MODELS_DIR/$VAD_FILE" "$MODELS/$VAD_FILE"
  else
    echo "== Pas de modèle de détection de la parole ($VAD_FILE) : le programme proposera de le télécharger"
  fi
fi

# The stand-in service on the first free port from ORVALIS_DEMO_PORT, with a demo
# account whose password is drawn for this run.
EMAIL="demo@orvalis.local"
PASSWORD="demo-$(od -An -N4 -tx4 /dev/urandom | tr -d ' ')"
port="${ORVALIS_DEMO_PORT:-8765}"
LOG="$DEMO_HOME/standin.log"
standin_pid=""
cleanup() { [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null || true; }
trap cleanup EXIT
for _ in $(seq 1 20); do
  "$BUILD_DIR/bin/orvalis_standin" --port "$port" --account "$EMAIL:$PASSWORD" >"$LOG" 2>&1 &
  standin_pid=$!
  for _ in $(seq 1 50); do
    grep -q "ORVALIS_SERVER_URL=" "$LOG" 2>/dev/null && break
    kill -0 "$standin_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$standin_pid" 2>/dev/null && grep -q "ORVALIS_SERVER_URL=" "$LOG" && break
  standin_pid=""
  port=$((port + 1))
done
if [ -z "$standin_pid" ]; then
  echo "Le service de substitution n'a pas pu démarrer :" >&2; cat "$LOG" >&2; exit 1
fi
URL="http://127.0.0.1:$port"

cat <<EOF
==================================================================
 DÉMONSTRATION — service de substitution local (pas le vrai service)
   adresse      : $URL
   e-mail       : $EMAIL
   mot de passe : $PASSWORD
   dossier      : $DEMO_HOME/Orvalis
 (ORVALIS_DEMO=0 ou ORVALIS_SERVER_URL=… pour un usage réel)
==================================================================
EOF
status=0
HOME="$DEMO_HOME" ORVALIS_SERVER_URL="$URL" "$BIN" "$@" || status=$?
exit "$status"
