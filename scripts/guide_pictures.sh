#!/usr/bin/env bash
# The pictures of the doctor's guide (docs/images/*.png), taken from a documentation
# run of the real program: build/bin/orvalis_guide_pictures, which is the program
# with three parts changed for the pictures only (tools/guide_pictures/main.cpp):
# a recogniser that replays an invented knee consultation instead of listening, a
# microphone that plays that consultation spoken by espeak-ng (so the meters move),
# and the stand-in service inside, which answers with a letter written for it.
#
# The base folder shown is the one a doctor has: /home/medecin/Orvalis. Run as root
# (and where the system allows it), the script runs in a mount namespace of its own
# (unshare --mount) with an empty tmpfs over /home, so that /home/medecin exists
# only for this run and the machine's real /home is neither seen nor touched.
# Elsewhere HOME is a scratch folder, build/guide-work/home/medecin, and the
# pictures show that path instead: the script says so and the pictures should not
# be committed. The credential store is a private GNOME keyring on a private D-Bus
# session, the display a private Xvfb (1280 × 1200; the main window is 860 × 1100).
#
# Each picture is one window at its own size (the dialog, or the whole main window:
# each stays well under 150 KB), lossless PNG in true colour: metadata stripped and
# recompressed with optipng when installed, never resized nor reduced to a palette.
# A window that grew past 150 KB is to be cropped to the part the guide speaks of
# (picture's third argument); the run fails until it is
# (scripts/check_guide_pictures.sh checks the same).
#   scripts/guide_pictures.sh [--out FOLDER] [--until NAME]
#     (build first: scripts/test.sh, or ninja -C build)
#   --out FOLDER        write the pictures there instead of docs/images/
#   --until NAME        stop once picture NAME (connexion, profil…) is taken
#   ORVALIS_BUILD_DIR   build folder (default ./build)
# Work files and the program's logs go to build/guide-work/ (with --out: beside the
# pictures, in FOLDER/work/).
set -uo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="$(realpath -m "${ORVALIS_BUILD_DIR:-$ROOT/build}")"
BIN="$BUILD_DIR/bin/orvalis_guide_pictures"
IMAGES="$ROOT/docs/images"
WORK="$BUILD_DIR/guide-work"
UNTIL=""
ARGS=("$@")  # for the same script again in each stage below
while [ $# -gt 0 ]; do
  case "$1" in
    --out) IMAGES="$(realpath -m "$2")"; WORK="$IMAGES/work"; shift 2 ;;
    --until) UNTIL="$2"; shift 2 ;;
    *) echo "FAIL: unknown option $1"; exit 1 ;;
  esac
done

# ---------------------------------------------------------------------------
# Outer part: checks, scratch folders, the private /home, then the same script
# again inside a private D-Bus session.
if [ "${ORVALIS_GUIDE_STAGE:-}" = "" ]; then
  [ -x "$BIN" ] || { echo "FAIL: $BIN is missing: build first (ninja -C build orvalis_guide_pictures)"; exit 1; }
  for tool in Xvfb xdotool xclip import convert espeak-ng sox dbus-run-session dbus-send gnome-keyring-daemon; do
    command -v "$tool" >/dev/null 2>&1 || { echo "FAIL: $tool missing: run scripts/test.sh once to install it"; exit 1; }
  done
  rm -rf "$WORK"
  mkdir -p "$WORK/run" "$WORK/data" "$WORK/config" "$WORK/shots"
  chmod 700 "$WORK/run"
  export ORVALIS_GUIDE_STAGE=home
  if [ "$(id -u)" = 0 ] && unshare --mount --propagation private true 2>/dev/null; then
    exec unshare --mount --propagation private -- bash "${BASH_SOURCE[0]}" "${ARGS[@]}"
  fi
  echo "NOTE: no private /home here (not root, or no mount namespace): HOME is a scratch folder;"
  echo "      the pictures will show its path instead of /home/medecin/Orvalis: do not commit them."
  export HOME="$WORK/home/medecin"
  export ORVALIS_GUIDE_STAGE=session
fi
if [ "$ORVALIS_GUIDE_STAGE" = home ]; then
  mount -t tmpfs -o mode=755 tmpfs /home || { echo "FAIL: cannot put a tmpfs over /home"; exit 1; }
  export HOME=/home/medecin ORVALIS_GUIDE_STAGE=session
fi
if [ "$ORVALIS_GUIDE_STAGE" = session ]; then
  mkdir -p "$HOME"
  export XDG_RUNTIME_DIR="$WORK/run" XDG_DATA_HOME="$WORK/data" XDG_CONFIG_HOME="$WORK/config"
  export ORVALIS_GUIDE_STAGE=inner
  unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY PULSE_SERVER QT_QPA_PLATFORM ORVALIS_SERVER_URL
  exec dbus-run-session -- bash "${BASH_SOURCE[0]}" "${ARGS[@]}"
fi

# ---------------------------------------------------------------------------
# Inner part.
BASE="$HOME/Orvalis"
SHOTS="$WORK/shots"
APP_LOG="$WORK/program.log"
EMAIL="h.tournemire@cabinet-ortho.fr"
PASSWORD="guide-$(od -An -N4 -tx4 /dev/urandom | tr -d ' ')"
DOCTOR="Dr Hélène Tournemire"
MAIN_TITLE="Pipeline médical"
LOGIN_TITLE="Orvalis — Connexion"
PROFILE_TITLE="Configuration du profil médecin"
MAX_BYTES=$((150 * 1024))
T0=$SECONDS
STEP="set-up"
xvfb_pid="" keyring_pid="" app_pid=""

cleanup() {
  end_processes
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT

log() { printf '[guide %3ds] %s\n' $((SECONDS - T0)) "$*"; }
fail() {
  echo "GUIDE PICTURES FAILED at step \"$STEP\": $*"
  [ -n "$xvfb_pid" ] && import -window root "$SHOTS/zz_failure.png" 2>/dev/null && echo "screen: $SHOTS/zz_failure.png"
  [ -s "$APP_LOG" ] && { echo "--- program output (last 20 lines; whole: $APP_LOG)"; tail -n 20 "$APP_LOG"; }
  exit 1
}
# Waiting, windows, clicks, typing, the journal, the main window's positions, the
# display and the keyring.
source "$ROOT/scripts/desktop_session.sh"
# The pointer out of every window, so that no button shows its hover colour.
pointer_away() { xdotool mousemove 1270 1190; sleep 0.3; }

# picture WINDOW NAME [GEOMETRY]: the window at its own size, cropped to GEOMETRY
# (WxH+X+Y) when given, as a lossless true-colour PNG in docs/images/ of at most
# 150 KB.
picture() {
  local raw="$SHOTS/$2.png" out="$IMAGES/$2.png"
  import -window "$1" "$raw" || fail "screenshot $2 failed"
  local crop=(); [ -n "${3:-}" ] && crop=(-crop "$3" +repage)
  convert "$raw" "${crop[@]}" -strip -define png:compression-level=9 "PNG24:$out" || fail "writing $out"
  if command -v optipng >/dev/null 2>&1; then
    optipng -quiet -o3 -nc -nb -strip all "$out" || fail "optipng $out"
  fi
  local size; size=$(stat -c %s "$out")
  log "$out: $(identify -format '%wx%h' "$out"), $((size / 1024)) KB"
  [ "$size" -le "$MAX_BYTES" ] || fail "$out is $size bytes (over 150 KB): crop it to the part that matters"
  if [ "$2" = "$UNTIL" ]; then log "stopped after $2.png, as asked"; exit 0; fi
}

# ---------------------------------------------------------------------------
STEP="virtual display"
start_display

STEP="credential store"
start_keyring

STEP="the consultation, spoken"
# Spoken at a calm pace, then silence: the recording outlasts the voice, and the
# replayed text does not depend on it.
"$BIN" --dictation >"$WORK/dictation.txt" || fail "orvalis_guide_pictures --dictation"
espeak-ng -v fr -s 160 -f "$WORK/dictation.txt" -w "$WORK/voice_raw.wav" || fail "espeak-ng"
sox "$WORK/voice_raw.wav" -r 16000 -c 1 -b 16 "$WORK/voice.wav" pad 0.5 90 || fail "sox"

# ---------------------------------------------------------------------------
STEP="login"
mkdir -p "$IMAGES"
"$BIN" --account "$EMAIL:$PASSWORD" --microphone "$WORK/voice.wav" >"$APP_LOG" 2>&1 &
app_pid=$!
wait_for "main window" 30 has_window "$MAIN_TITLE"
MAIN="$(find_window "$MAIN_TITLE")"
wait_for "login dialog" 30 has_window "$LOGIN_TITLE"
LOGIN="$(find_window "$LOGIN_TITLE")"
xdotool windowfocus --sync "$LOGIN" 2>/dev/null
type_text "$EMAIL"; xdotool key Tab
type_text "$PASSWORD"
pointer_away
picture "$LOGIN" connexion
xdotool key Return

STEP="profile"
wait_for "profile dialog" 30 has_window "$PROFILE_TITLE"
PROFILE="$(find_window "$PROFILE_TITLE")"
xdotool windowfocus --sync "$PROFILE" 2>/dev/null
click "$PROFILE" "${PROFILE_NAME[@]}"
xdotool key ctrl+a
type_text "$DOCTOR"
pointer_away
picture "$PROFILE" profil
click "$PROFILE" "${PROFILE_SAVE[@]}"
wait_for "profile dialog to close" 30 no_window "$PROFILE_TITLE"

STEP="ready"
wait_for "the model line in the journal" 60 journal_has "chargé.  data/ → $BASE/data"
pointer_away
picture "$MAIN" enregistrement-pret

STEP="recording"
click "$MAIN" "${START_BTN[@]}"
pointer_away
# A window of live text every 4 s: after 23 s, five sentences are on screen.
sleep 23
picture "$MAIN" enregistrement-en-cours
# Twelve sentences, the last one in the window that ends at 49 s.
sleep 30
click "$MAIN" "${STOP_BTN[@]}"
pointer_away

STEP="letter"
consultation_dir() { ls -d "$BASE/data/consultations"/*/ 2>/dev/null | head -n1; }
letter_written() { local d; d="$(consultation_dir)"; [ -n "$d" ] && [ -f "${d}provider_utilise.txt" ]; }
wait_for "the letter in the consultation's folder" 90 letter_written
CONS="$(consultation_dir)"
grep -qF "Cher confrère" "${CONS}observation_medicale.txt" || fail "the letter is not the example's"
grep -qF "On se revoit avec l'IRM" "${CONS}transcription_brute.txt" || fail "the transcript lacks its last sentence"
sleep 3  # the toast of 2 s is gone
picture "$MAIN" consultation-terminee

STEP="test bench"
click "$MAIN" "${TAB_TEST[@]}"
sleep 0.3
click "$MAIN" "${TEST_REFRESH[@]}"
sleep 0.5
click "$MAIN" "${TEST_ROW1[@]}"
sleep 0.5
click "$MAIN" "${TEST_SEND[@]}"
test_done() { ls "$BASE"/data/tests/*/provider_utilise.txt >/dev/null 2>&1; }
wait_for "the test bench's letter" 90 test_done
sleep 3
pointer_away
picture "$MAIN" mode-test

STEP="WAV archive"
click "$MAIN" "${TAB_WAV[@]}"
sleep 0.3
click "$MAIN" "${WAV_REFRESH[@]}"
sleep 0.5
click "$MAIN" "${WAV_ROW1[@]}"
pointer_away
picture "$MAIN" fichiers-wav

STEP="check"
if [ "$IMAGES" = "$ROOT/docs/images" ]; then
  bash "$ROOT/scripts/check_guide_pictures.sh" "$ROOT" || fail "the guide's pictures do not pass their check"
fi
log "done: $IMAGES refreshed (raw screens in $SHOTS)"
