#!/usr/bin/env bash
# Scripted end-to-end run of the real program, driven as a person would drive it.
#
# Everything runs in private instances: an Xvfb display, a PulseAudio in user mode
# whose null sink "vsink" feeds the default microphone, a D-Bus session with an
# unlocked GNOME keyring, the local stand-in service on a free loopback port with a
# fresh account that has no profile yet, and a scratch HOME (the doctor's own
# $HOME/Orvalis is never touched). The speech model is a random tiny Whisper model
# (the live text is meaningless), with the voice-activity model copied in.
#
# xdotool clicks and types: login (first-time form), the forced profile set-up,
# Start, a French espeak-ng clip played into the virtual microphone, text typed
# into the live transcript, Stop, the observation, then the test bench resend and
# the whole-file transcription of the archived WAV, a consultation started and
# stopped with F9 while another program's window holds the keyboard (xmessage),
# a logout with a new login, and a second start that shows the returning login
# form, where the service is cut before a Stop and brought back, and the letter
# arrives by itself. The state of the program is
# read from the disk, from the clipboard and from the journal (selected and copied
# with the keyboard, as a person would).
#
# Screenshots of every screen go to build/e2e-screenshots/, the program's output
# and the other logs to build/e2e-work/. Exit status: 0 passed, 1 failed (the step
# is named), 77 skipped (no offline copy of the voice-activity model).
#   scripts/e2e.sh
#   ORVALIS_BUILD_DIR     build folder (default ./build)
set -uo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="$(realpath -m "${ORVALIS_BUILD_DIR:-$ROOT/build}")"
SHARED_MODELS_DIR="${ORVALIS_SHARED_MODELS:-$ROOT/../shared/models}"
WORK="$BUILD_DIR/e2e-work"
SHOTS="$BUILD_DIR/e2e-screenshots"
VAD_FILE=ggml-silero-v6.2.0.bin
WHISPER_FILE=ggml-small-q8_0.bin

# ---------------------------------------------------------------------------
# Outer part: checks, scratch folders, then the same script again inside a private
# D-Bus session (the keyring and the program talk over it).
if [ "${ORVALIS_E2E_INNER:-}" != 1 ]; then
  if [ ! -f "$SHARED_MODELS_DIR/$VAD_FILE" ]; then
    echo "SKIP: no offline voice-activity model ($SHARED_MODELS_DIR/$VAD_FILE)"
    exit 77
  fi
  for f in bin/orvalis_scripted_program bin/orvalis_standin bin/make_random_whisper_model; do
    [ -x "$BUILD_DIR/$f" ] || { echo "FAIL: $BUILD_DIR/$f is missing: build first (scripts/test.sh)"; exit 1; }
  done
  for tool in Xvfb xdotool xclip xwininfo xmessage import pulseaudio pactl pacat paplay espeak-ng sox soxi \
              dbus-run-session dbus-send gnome-keyring-daemon; do
    command -v "$tool" >/dev/null 2>&1 || { echo "FAIL: $tool missing: run scripts/test.sh once to install it"; exit 1; }
  done
  rm -rf "$WORK" "$SHOTS"
  mkdir -p "$WORK/home" "$WORK/run" "$WORK/data" "$WORK/config" "$SHOTS"
  chmod 700 "$WORK/run"
  export XDG_RUNTIME_DIR="$WORK/run" XDG_DATA_HOME="$WORK/data" XDG_CONFIG_HOME="$WORK/config"
  export HOME="$WORK/home" ORVALIS_E2E_INNER=1
  unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY PULSE_SERVER QT_QPA_PLATFORM
  exec dbus-run-session -- bash "${BASH_SOURCE[0]}" "$@"
fi

# ---------------------------------------------------------------------------
# Inner part.
# The program as main builds it, with 2 s between resends of pending letters.
BIN="$BUILD_DIR/bin/orvalis_scripted_program"
BASE="$HOME/Orvalis"
APP_ERR="$WORK/program.stderr.log"
APP_OUT="$WORK/program.stdout.log"
EMAIL="e2e.chirurgien@orvalis.test"
PASSWORD="e2e-$(od -An -N4 -tx4 /dev/urandom | tr -d ' ')"
DOCTOR="Dr Hélène Tournemire"
EMAIL_B="e2e.second@orvalis.test"
DOCTOR_B="Dr Paul Morel"
TYPED="Patient de 54 ans, douleur du genou droit depuis trois semaines, sans traumatisme."
MAIN_TITLE="Pipeline médical"
LOGIN_TITLE="Orvalis — Connexion"
PROFILE_TITLE="Configuration du profil médecin"
T0=$SECONDS

STEP="set-up"
xvfb_pid="" keyring_pid="" standin_pid="" keepalive_pid="" player_pid="" app_pid="" pulse_started="" other_pid=""

cleanup() {
  end_processes "$player_pid" "$other_pid" "$keepalive_pid" "$standin_pid"
  [ -n "$pulse_started" ] && pulseaudio --kill 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT

log() { printf '[e2e %3ds] %s\n' $((SECONDS - T0)) "$*"; }

fail() {
  echo "E2E FAILED at step \"$STEP\": $*"
  if [ -n "$xvfb_pid" ]; then import -window root "$SHOTS/zz_failure.png" 2>/dev/null && echo "screen at failure: $SHOTS/zz_failure.png"; fi
  if [ -s "$APP_ERR" ]; then
    # Without the probe chatter of the audio libraries (ALSA, JACK) when PortAudio starts.
    echo "--- program stderr (last 30 lines but the audio libraries' probing; whole: $APP_ERR)"
    grep -v -E '^ALSA lib|[Jj]ack|Cannot connect to server' "$APP_ERR" | tail -n 30
  fi
  if [ -s "$APP_OUT" ]; then echo "--- program stdout (last 10 lines)"; tail -n 10 "$APP_OUT"; fi
  echo "screenshots: $SHOTS"
  exit 1
}

# Waiting, windows, clicks, typing, the clipboard and the journal; the display and
# the keyring below.
source "$ROOT/scripts/desktop_session.sh"
shot() { import -window "$1" "$SHOTS/$2.png" || fail "screenshot $2 failed"; log "screenshot $2.png"; }

login_as() {  # login_as EMAIL|"" : fills the open login dialog and presses Return
  local w; w="$(find_window "$LOGIN_TITLE")"
  xdotool windowfocus --sync "$w" 2>/dev/null
  if [ -n "$1" ]; then type_text "$1"; xdotool key Tab; fi
  type_text "$PASSWORD"
  xdotool key Return
}

# expect_login_dialog SIZE SHOT: waits for the login dialog, checks its form by its
# size (420x380 first-time, 420x280 returning) and shoots the screen.
expect_login_dialog() {
  wait_for "login dialog" 30 has_window "$LOGIN_TITLE"
  local w size
  w="$(find_window "$LOGIN_TITLE")"
  size="$(window_size "$w")"
  [ "$size" = "$1" ] || fail "login dialog is $size, expected $1"
  sleep 0.3
  shot root "$2"
}

start_program() {
  # The display must answer before the program connects (it reads it once, at start).
  wait_for "answer from $DISPLAY" 20 x_up
  # ORVALIS_RETRY_DELAY_MS (read by the scripted run's program only): pending letters
  # are sent again every 2 s instead of after 1, 2, 5, 10 then 15 minutes.
  HOME="$HOME" ORVALIS_SERVER_URL="$URL" ORVALIS_RETRY_DELAY_MS=2000 DISPLAY="$DISPLAY" "$BIN" \
    >>"$APP_OUT" 2>>"$APP_ERR" &
  app_pid=$!
  log "program started (pid $app_pid)"
}

# The doctor's name typed over the one the open profile dialog proposes.
type_profile_name() {
  xdotool windowfocus --sync "$PROFILE" 2>/dev/null
  click "$PROFILE" "${PROFILE_NAME[@]}"
  xdotool key ctrl+a
  type_text "$1"
}

# After a login with a profile kept by the service: no set-up, the profile is loaded.
profile_from_service() {
  wait_for "login dialog to close" 30 no_window "$LOGIN_TITLE"
  no_window "$PROFILE_TITLE" || fail "the profile set-up opened although the service holds a profile"
  wait_for "profile loaded from the service" 30 journal_has "[Profil] Chargé : $DOCTOR — "
}

quit_program() {  # through the header's "⏻  Quitter"; the process must end promptly
  local w; w="$(find_window "$MAIN_TITLE")"
  click "$w" "${HDR_QUIT[@]}"
  local end=$((SECONDS + 15))
  while kill -0 "$app_pid" 2>/dev/null; do
    [ "$SECONDS" -ge "$end" ] && fail "the program did not end within 15 s of \"Quitter\""
    sleep 0.1
  done
  wait "$app_pid"; local st=$?
  app_pid=""
  [ "$st" = 0 ] || fail "the program ended with status $st after \"Quitter\""
}

# ---------------------------------------------------------------------------
STEP="virtual display"
start_display
log "Xvfb on $DISPLAY"

STEP="credential store"
start_keyring

STEP="virtual microphone"
export PULSE_STATE_PATH="$XDG_RUNTIME_DIR/pulse-state" PULSE_CONFIG_PATH="$XDG_RUNTIME_DIR/pulse-config"
export PULSE_RUNTIME_PATH="$XDG_RUNTIME_DIR/pulse"
pulseaudio -D -n --exit-idle-time=-1 --log-target=stderr \
  -L module-native-protocol-unix -L "module-null-sink sink_name=vsink" 2>"$WORK/pulseaudio.log" ||
  fail "PulseAudio cannot start (see $WORK/pulseaudio.log)"
pulse_started=1
pulse_up() { pactl info >/dev/null 2>&1; }
wait_for "answer from PulseAudio" 20 pulse_up
pactl set-default-source vsink.monitor >/dev/null || fail "cannot make vsink.monitor the default source"
# A faint noise keeps the sink running, so that the monitor delivers blocks at once.
sox -q -n -r 16000 -c 1 -b 16 -e signed -t raw - synth 900 whitenoise vol 0.001 2>/dev/null |
  pacat --playback --latency-msec=20 --device=vsink --format=s16le --rate=16000 --channels=1 &
keepalive_pid=$!
espeak-ng -v fr -s 150 -w "$WORK/clip_raw.wav" \
  "Le patient présente une douleur du genou droit depuis trois semaines, sans traumatisme. L'examen retrouve un épanchement modéré." ||
  fail "espeak-ng"
sox "$WORK/clip_raw.wav" -r 16000 -c 1 -b 16 "$WORK/clip.wav" || fail "sox clip conversion"
CLIP_SEC="$(soxi -D "$WORK/clip.wav")"

STEP="speech models"
mkdir -p "$BASE/models"
"$BUILD_DIR/bin/make_random_whisper_model" tiny "$BASE/models/$WHISPER_FILE" 7 >"$WORK/model.log" 2>&1 ||
  fail "make_random_whisper_model (see $WORK/model.log)"
printf 'Modèle Whisper aux poids aléatoires, écrit par scripts/e2e.sh.\n' >"$BASE/models/MODELE_DEMO_ALEATOIRE.txt"
cp "$SHARED_MODELS_DIR/$VAD_FILE" "$BASE/models/$VAD_FILE" || fail "copy of the voice-activity model"

STEP="stand-in service"
"$BUILD_DIR/bin/orvalis_standin" --port 0 --account "$EMAIL:$PASSWORD" --account "$EMAIL_B:$PASSWORD" \
  >"$WORK/standin.log" 2>&1 &
standin_pid=$!
wait_for "stand-in address" 20 grep -q "ORVALIS_SERVER_URL=" "$WORK/standin.log"
URL="$(sed -n 's/.*ORVALIS_SERVER_URL=//p' "$WORK/standin.log" | head -n1)"
log "stand-in service at $URL, account $EMAIL"

# ---------------------------------------------------------------------------
STEP="first start: login dialog (first-time form)"
start_program
wait_for "main window" 30 has_window "$MAIN_TITLE"
MAIN="$(find_window "$MAIN_TITLE")"
[ "$(window_size "$MAIN")" = "860x1100" ] || fail "main window is $(window_size "$MAIN"), expected 860x1100"
expect_login_dialog 420x380 01_login_first_time
login_as "$EMAIL"

STEP="forced profile set-up"
wait_for "profile dialog" 30 has_window "$PROFILE_TITLE"
wait_for "login dialog to close" 10 no_window "$LOGIN_TITLE"
PROFILE="$(find_window "$PROFILE_TITLE")"
type_profile_name "$DOCTOR"
sleep 0.3
shot root 02_profile_first_setup
click "$PROFILE" "${PROFILE_SAVE[@]}"
wait_for "profile dialog to close" 30 no_window "$PROFILE_TITLE"
grep -q '"email": *"'"$EMAIL"'"' "$BASE/config.json" 2>/dev/null || fail "config.json does not hold the e-mail address"
grep -q 'Tournemire' "$BASE/config.json" || fail "config.json does not hold the saved profile"

STEP="main window ready"
wait_for "model line in the journal" 60 journal_has "chargé.  data/ → $BASE/data"
J="$(journal)"
for line in "Modèle Whisper de démonstration (poids aléatoires)" \
            "[Profil] Aucun profil trouvé — configuration initiale." \
            "[Test] 0 transcription(s) — 0 consultation(s), 0 test(s)."; do
  grep -qF -- "$line" <<<"$J" || fail "journal line missing: $line"
done
shot "$MAIN" 03_main_recording_tab_ready

# ---------------------------------------------------------------------------
STEP="recording"
click "$MAIN" "${START_BTN[@]}"
consultation_dir() { ls -d "$BASE/data/consultations"/*/ 2>/dev/null | head -n1; }
has_consultation() { [ -n "$(consultation_dir)" ]; }
wait_for "consultation folder after Start" 20 has_consultation
CONS="$(consultation_dir)"; CONS="${CONS%/}"; STAMP="$(basename "$CONS")"
log "recording into $CONS"
sleep 0.5
paplay --device=vsink "$WORK/clip.wav" &
player_pid=$!
# The random model's text is meaningless: the doctor types a sentence into the
# live transcript while the clip plays.
click "$MAIN" "${LIVE_BOX[@]}"
xdotool key ctrl+End
type_text " $TYPED "
# Shot while the clip still plays: the meters show its level.
shot "$MAIN" 04_main_recording_in_progress
end=$((SECONDS + 60))
while kill -0 "$player_pid" 2>/dev/null; do
  [ "$SECONDS" -ge "$end" ] && fail "paplay did not finish the clip within 60 s"
  sleep 0.2
done
wait "$player_pid" || fail "paplay failed"
player_pid=""
sleep 1
click "$MAIN" "${STOP_BTN[@]}"

STEP="consultation saved"
wait_for "audio.wav and transcription_brute.txt" 90 \
  test -s "$CONS/audio.wav" -a -f "$CONS/transcription_brute.txt"
# The display step shows a toast (an undecorated 360 × 42 window) for 2 s, copies the
# observation to the clipboard: the screen is shot as soon as the toast is seen.
toast_shown() {
  local id
  for id in $(xwininfo -root -children 2>/dev/null | awk '/ 360x42\+/ { print $1 }'); do
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && return 0
  done
  return 1
}
toast_shot() { toast_shown && import -window root "$SHOTS/05_toast_observation.png"; }
wait_for "toast after the observation" 120 toast_shot
log "screenshot 05_toast_observation.png"
[ -f "$CONS/provider_utilise.txt" ] || fail "toast shown before provider_utilise.txt was written"
wait_for "observation on the clipboard" 30 clipboard_equals_file "$CONS/observation_medicale.txt"

for f in audio.wav transcription_brute.txt observation_medicale.txt type_consultation.txt provider_utilise.txt; do
  [ -f "$CONS/$f" ] || fail "consultation folder lacks $f"
done
n_files="$(find "$CONS" -maxdepth 1 -type f | wc -l)"
[ "$n_files" = 5 ] || fail "consultation folder holds $n_files files, expected 5: $(ls "$CONS")"
grep -qF -- "$TYPED" "$CONS/transcription_brute.txt" || fail "the typed text is not in transcription_brute.txt"
[ "$(head -c1 "$CONS/transcription_brute.txt")" != " " ] || fail "transcription_brute.txt is not trimmed"
[ "$(cat "$CONS/provider_utilise.txt"; printf x)" = "Serveur Orvalis (Haiku+Sonnet)x" ] ||
  fail "provider_utilise.txt holds \"$(cat "$CONS/provider_utilise.txt")\""
type_txt="$(cat "$CONS/type_consultation.txt"; printf x)"
[ "$type_txt" = "premierex" ] || [ "$type_txt" = "suivix" ] || fail "type_consultation.txt holds \"${type_txt%x}\""
grep -qF -- "$TYPED" "$CONS/observation_medicale.txt" || fail "the observation does not carry the transcript"

STEP="audio.wav content"
[ "$(soxi -r "$CONS/audio.wav")" = 16000 ] || fail "audio.wav rate $(soxi -r "$CONS/audio.wav")"
[ "$(soxi -c "$CONS/audio.wav")" = 1 ] || fail "audio.wav has $(soxi -c "$CONS/audio.wav") channels"
[ "$(soxi -b "$CONS/audio.wav")" = 16 ] || fail "audio.wav is not 16-bit"
DUR="$(soxi -D "$CONS/audio.wav")"
STATS="$(sox "$CONS/audio.wav" -n stat 2>&1)"
RMS="$(sed -n 's/^RMS *amplitude: *//p' <<<"$STATS")"
PEAK="$(sed -n 's/^Maximum amplitude: *//p' <<<"$STATS")"
log "audio.wav: ${DUR}s (clip ${CLIP_SEC}s), RMS $RMS, max $PEAK"
awk -v d="$DUR" -v c="$CLIP_SEC" 'BEGIN { exit !(d >= c) }' || fail "audio.wav lasts ${DUR}s, shorter than the ${CLIP_SEC}s clip"
awk -v r="$RMS" -v p="$PEAK" 'BEGIN { exit !(r >= 0.01 && p >= 0.1) }' ||
  fail "audio.wav does not hold the clip (RMS $RMS, max $PEAK)"
ARCHIVE="$BASE/enregistrements/$STAMP.wav"
[ -f "$ARCHIVE" ] || fail "no archive copy $ARCHIVE"
cmp -s "$CONS/audio.wav" "$ARCHIVE" || fail "the archive copy differs from audio.wav"
wait_for "\"Pipeline terminé\" in the journal" 10 journal_has "| → $CONS"
shot "$MAIN" 06_main_recording_tab_done

# ---------------------------------------------------------------------------
STEP="test bench resend"
click "$MAIN" "${TAB_TEST[@]}"
sleep 0.3
click "$MAIN" "${TEST_REFRESH[@]}"
wait_for "refreshed transcript list" 10 journal_has "[Test] 1 transcription(s) — 1 consultation(s), 0 test(s)."
click "$MAIN" "${TEST_ROW1[@]}"
wait_for "transcript loaded from the list" 10 journal_has "[Test] Chargé : $CONS/transcription_brute.txt"
click "$MAIN" "${TEST_SEND[@]}"
test_dir() { ls -d "$BASE/data/tests"/*/ 2>/dev/null | head -n1; }
test_done() { local d; d="$(test_dir)"; [ -n "$d" ] && [ -f "${d}provider_utilise.txt" ]; }
wait_for "test folder" 120 test_done
TESTD="$(test_dir)"; TESTD="${TESTD%/}"
for f in transcription_brute.txt observation_medicale.txt type_consultation.txt provider_utilise.txt; do
  [ -f "$TESTD/$f" ] || fail "test folder lacks $f"
done
[ ! -e "$TESTD/audio.wav" ] || fail "the test folder holds audio"
cmp -s "$TESTD/transcription_brute.txt" "$CONS/transcription_brute.txt" ||
  fail "the resent transcript differs from the consultation's"
wait_for "test observation on the clipboard" 30 clipboard_equals_file "$TESTD/observation_medicale.txt"
wait_for "[Test] ✓ line in the journal" 10 journal_has "[Test] ✓ "
journal_has "| → $TESTD" || fail "the [Test] ✓ line does not name $TESTD"
shot "$MAIN" 07_main_test_tab_result

# ---------------------------------------------------------------------------
STEP="WAV archive transcription"
click "$MAIN" "${TAB_WAV[@]}"
sleep 0.3
click "$MAIN" "${WAV_REFRESH[@]}"
wait_for "refreshed WAV list" 10 journal_has "[WAV] 1 fichier(s) dans $BASE/enregistrements"
click "$MAIN" "${WAV_ROW1[@]}"
sleep 0.3
shot "$MAIN" 08_main_wav_tab_selected
click "$MAIN" "${WAV_TRANSCRIBE[@]}"
wait_for "start of the WAV transcription" 10 journal_has "[WAV] Début transcription : $ARCHIVE"
wait_for "WAV hand-over to the test bench" 180 journal_has "caractères — prêt à envoyer au serveur"
sleep 0.3
shot "$MAIN" 09_main_test_tab_after_wav
click "$MAIN" "${TAB_WAV[@]}"
sleep 0.3
shot "$MAIN" 10_main_wav_tab_done

# ---------------------------------------------------------------------------
STEP="F9 from another program's window"
# The practice's software in front (here xmessage): F9 starts and stops a
# consultation without the program's window ever taking the keyboard back.
journal_has "Raccourci F9 actif seulement" && fail "the program could not take F9 system-wide (journal)"
xmessage -name dossier_patient "Dossier patient (logiciel du cabinet)" >>"$WORK/xmessage.log" 2>&1 &
other_pid=$!
OTHER="$(xdotool search --sync --onlyvisible --classname dossier_patient | head -n1)"
[ -n "$OTHER" ] || fail "no xmessage window"
focus_other() { timeout 10 xdotool windowfocus --sync "$OTHER"; [ "$(xdotool getwindowfocus -f)" = "$OTHER" ]; }
focus_other || fail "the other window does not hold the keyboard"
second_dir() { ls -d "$BASE/data/consultations"/*/ 2>/dev/null | grep -vxF "$CONS/" | head -n1; }
has_second() { [ -n "$(second_dir)" ]; }
xdotool key F9
wait_for "consultation folder after F9" 20 has_second
CONS2="$(second_dir)"; CONS2="${CONS2%/}"
[ "$(xdotool getwindowfocus -f)" = "$OTHER" ] || fail "F9 took the keyboard from the other window"
log "F9 from the other window: recording into $CONS2"
paplay --device=vsink "$WORK/clip.wav" || fail "paplay failed"
# The random model's text is meaningless: a sentence is typed into the live
# transcript, then the other window takes the keyboard back for the second F9.
# X sends the keys to whichever window holds the keyboard when they are typed: on a
# loaded machine the program takes the click (and the keyboard) a moment later, as a
# person would see before typing.
main_has_keyboard() { [ "$(xdotool getwindowfocus -f)" = "$MAIN" ]; }
click "$MAIN" "${LIVE_BOX[@]}"
wait_for "the program's window holds the keyboard after the click" 10 main_has_keyboard
xdotool key ctrl+End
type_text " $TYPED "
focus_other || fail "the other window does not hold the keyboard again"
xdotool key F9
wait_for "audio.wav and transcription_brute.txt after the second F9" 90 \
  test -s "$CONS2/audio.wav" -a -f "$CONS2/transcription_brute.txt"
wait_for "the letter of the F9 consultation" 120 test -f "$CONS2/provider_utilise.txt"
for f in audio.wav transcription_brute.txt observation_medicale.txt type_consultation.txt provider_utilise.txt; do
  [ -f "$CONS2/$f" ] || fail "the F9 consultation's folder lacks $f"
done
grep -qF -- "$TYPED" "$CONS2/transcription_brute.txt" || fail "the typed text is not in the F9 consultation's transcript"
DUR2="$(soxi -D "$CONS2/audio.wav")"
awk -v d="$DUR2" -v c="$CLIP_SEC" 'BEGIN { exit !(d >= c) }' || fail "the F9 recording lasts ${DUR2}s, shorter than the clip"
[ "$(xdotool getwindowfocus -f)" = "$OTHER" ] || fail "the second F9 took the keyboard from the other window"
kill "$other_pid" 2>/dev/null; wait "$other_pid" 2>/dev/null; other_pid=""
log "F9 consultation complete (${DUR2}s)"

# ---------------------------------------------------------------------------
STEP="logout and new login"
click "$MAIN" "${HDR_LOGOUT[@]}"
expect_login_dialog 420x380 11_login_after_logout
[ ! -e "$BASE/config.json" ] || fail "config.json still exists after the logout"
login_as "$EMAIL"
profile_from_service
two_model_lines() { [ "$(journal_count "chargé.  data/ →")" -ge 2 ]; }
wait_for "second model line" 60 two_model_lines
journal_has "[Auth] Session fermée." || fail "no \"[Auth] Session fermée.\" in the journal"
quit_program

# ---------------------------------------------------------------------------
STEP="second start: login dialog (returning form)"
start_program
expect_login_dialog 420x280 12_login_returning
MAIN="$(find_window "$MAIN_TITLE")"
login_as ""
profile_from_service
wait_for "model line" 60 journal_has "chargé.  data/ → $BASE/data"
wait_for "lists refreshed at start" 10 journal_has "[Test] 3 transcription(s) — 2 consultation(s), 1 test(s)."

# ---------------------------------------------------------------------------
STEP="service unreachable at Stop, then back: the letter arrives by itself"
kill -USR1 "$standin_pid" || fail "cannot cut the stand-in service"
wait_for "stand-in cut" 10 grep -q "Service coupé" "$WORK/standin.log"
click "$MAIN" "${TAB_REC[@]}"
sleep 0.3
newest_consultation() { ls -d "$BASE/data/consultations"/*/ 2>/dev/null | tail -n1; }
BEFORE_START="$(newest_consultation)"
new_consultation() { [ "$(newest_consultation)" != "$BEFORE_START" ]; }
click "$MAIN" "${START_BTN[@]}"
wait_for "new consultation folder after Start" 20 new_consultation
CONS2="$(newest_consultation)"; CONS2="${CONS2%/}"
sleep 0.5
click "$MAIN" "${LIVE_BOX[@]}"
xdotool key ctrl+End
type_text " $TYPED "
sleep 1
click "$MAIN" "${STOP_BTN[@]}"
# A letter kept to be sent again opens no box: the status line, the journal and the
# count say it.
wait_for "pending marker of the failed sending" 90 test -f "$CONS2/lettre_en_attente.json"
sleep 0.5
shot root 13_letter_pending
no_window "Erreur serveur" || fail "a box opened for a letter kept pending"
grep -q '"raison":"hors_connexion"' "$CONS2/lettre_en_attente.json" ||
  fail "pending marker holds $(cat "$CONS2/lettre_en_attente.json")"
[ ! -e "$CONS2/observation_medicale.txt" ] || fail "a letter was written while the service was cut"
wait_for "pending line in the journal" 10 journal_has "Lettre en attente — consultation $(basename "$CONS2")"
shot "$MAIN" 14_letter_pending_count
kill -USR2 "$standin_pid" || fail "cannot bring the stand-in service back"
wait_for "stand-in back" 10 grep -q "Service rétabli" "$WORK/standin.log"
wait_for "the pending letter, sent again by itself" 60 test -f "$CONS2/provider_utilise.txt"
[ ! -e "$CONS2/lettre_en_attente.json" ] || fail "the pending marker is still there after the letter arrived"
grep -qF -- "$TYPED" "$CONS2/observation_medicale.txt" || fail "the late letter does not carry the transcript"
wait_for "journal line of the late letter" 10 journal_has "✓ Lettre reçue (envoi différé) — consultation $(basename "$CONS2")"
quit_program

# ---------------------------------------------------------------------------
STEP="two doctors: logout while a letter is held"
start_program
expect_login_dialog 420x280 15_login_returning_again
MAIN="$(find_window "$MAIN_TITLE")"
login_as ""
profile_from_service
wait_for "model line" 60 journal_has "chargé.  data/ → $BASE/data"
kill -HUP "$standin_pid" || fail "cannot hold the stand-in's letters"
wait_for "letters held" 10 grep -q "Lettres retenues" "$WORK/standin.log"
click "$MAIN" "${TAB_REC[@]}"
sleep 0.3
BEFORE_START="$(newest_consultation)"
click "$MAIN" "${START_BTN[@]}"
wait_for "new consultation folder after Start" 20 new_consultation
CONS_A="$(newest_consultation)"; CONS_A="${CONS_A%/}"
sleep 0.5
TYPED_A="Patiente du docteur Tournemire, genou gauche"
click "$MAIN" "${LIVE_BOX[@]}"
xdotool key ctrl+End
type_text " $TYPED_A "
sleep 1
click "$MAIN" "${STOP_BTN[@]}"
wait_for "the held letter's transcript" 60 test -f "$CONS_A/transcription_brute.txt"
sleep 1
# Dr Tournemire leaves while her letter is on its way: the program asks first, and
# « Oui » (the key O) ends her session only once the consultation is finished.
click "$MAIN" "${HDR_LOGOUT[@]}"
wait_for "the logout's question" 20 has_window "Consultation en cours"
QUESTION="$(find_window "Consultation en cours")"
xdotool windowfocus --sync "$QUESTION" 2>/dev/null
xdotool key o
wait_for "the question to close" 10 no_window "Consultation en cours"
wait_for "journal line of the waiting logout" 10 journal_has "[Auth] Déconnexion dès la fin de la consultation en cours."
no_window "$LOGIN_TITLE" || fail "the session ended before the consultation"
# The held letter arrives under her session, signed by her, and only then does
# the session end.
kill -HUP "$standin_pid" || fail "cannot release the stand-in's letters"
wait_for "the letter in the first doctor's folder" 60 test -f "$CONS_A/provider_utilise.txt"
grep -qF -- "$DOCTOR" "$CONS_A/observation_medicale.txt" || fail "the letter is not signed by its own doctor"
grep -qF -- "$TYPED_A" "$CONS_A/observation_medicale.txt" || fail "the letter does not carry the transcript"
# Copied at its arrival, the letter left the clipboard with her session (nothing
# here reads the clipboard between the two: the journal is read through it).
expect_login_dialog 420x380 16_login_second_doctor
! clipboard | grep -qF -- "$TYPED_A" || fail "the first doctor's letter is still on the clipboard after the logout"
# Dr Morel logs in (first-time form, own profile set-up).
login_as "$EMAIL_B"
wait_for "profile dialog of the second doctor" 30 has_window "$PROFILE_TITLE"
PROFILE="$(find_window "$PROFILE_TITLE")"
type_profile_name "$DOCTOR_B"
click "$PROFILE" "${PROFILE_SAVE[@]}"
wait_for "profile dialog to close" 30 no_window "$PROFILE_TITLE"
wait_for "journal line of the letter, shown before the logout" 20 journal_has "| → $CONS_A"
# The last patient is off the screen: the live transcript is empty.
click "$MAIN" "${LIVE_BOX[@]}"
xdotool key ctrl+a ctrl+c
sleep 0.2
! clipboard | grep -qF -- "$TYPED_A" || fail "the first doctor's transcript is still on screen after the logout"
shot "$MAIN" 17_second_doctor_screen
quit_program

STEP="service calls"
# Only the calls made while the service was cut on purpose may have failed.
if grep -F "[DEBUG call_llm]" "$APP_OUT" | grep -vF "Impossible de joindre le service"; then
  fail "a service call failed during the run (lines above)"
fi

log "PASSED in $((SECONDS - T0)) s"
echo "screenshots: $SHOTS"
ls "$SHOTS"

exit 0
