# Shared by the scripts that drive the program on a private X display
# (scripts/e2e.sh, scripts/guide_pictures.sh): the display and the credential
# store, and what a person does there (find a window, click, type, paste, read the
# journal). Sourced, not run. The script that sources it defines fail MESSAGE
# (ends the run), app_pid (the program's process, "" when none), WORK (its
# scratch folder) and MAIN_TITLE (the main window's title).

# In an AddressSanitizer tree: on a real X display, xkbcommon reads the keyboard's
# names with strndup on strings that end exactly at their buffer's end, which the
# strict string checks count as an overflow; the project's own code keeps them in the
# rest of the suite.
if [ -n "${ASAN_OPTIONS:-}" ]; then export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"; fi

app_alive() { [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; }

# wait_for DESCRIPTION SECONDS COMMAND...: polls COMMAND until it succeeds; fails
# the run on time-out or when the program has ended meanwhile.
wait_for() {
  local desc="$1" limit="$2"; shift 2
  local end=$((SECONDS + limit))
  until "$@"; do
    [ "$SECONDS" -ge "$end" ] && fail "no $desc within ${limit}s"
    if [ -n "$app_pid" ] && ! app_alive; then fail "the program ended while waiting for $desc"; fi
    sleep 0.2
  done
}

find_window() { xdotool search --name "$1" 2>/dev/null | head -n1; }
has_window() { [ -n "$(find_window "$1")" ]; }
no_window() { [ -z "$(find_window "$1")" ]; }
window_size() { xdotool getwindowgeometry "$1" | sed -n 's/.*Geometry: //p'; }
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; }
# xdotool types a letter outside the keyboard layout (é, É…) by remapping a spare key on
# the fly, and the program may read that key before the new mapping arrives: such
# text is pasted from the clipboard instead, as a person pastes a name.
type_text() {
  if LC_ALL=C grep -q '[^ -~]' <<<"$1"; then
    printf '%s' "$1" | xclip -selection clipboard -i
    wait_for "text on the clipboard" 10 clipboard_is "$1"
    xdotool key ctrl+v
  else
    xdotool type --delay 25 -- "$1"
  fi
}
clipboard_is() { [ "$(xclip -selection clipboard -o 2>/dev/null)" = "$1" ]; }

clipboard() { xclip -selection clipboard -o 2>/dev/null; }
clipboard_equals_file() { [ "$(clipboard; printf x)" = "$(cat "$1"; printf x)" ]; }

# Positions in the main window (860 × 1100 at the top-left corner of the screen;
# no window manager moves it).
TAB_REC=(96 102); TAB_TEST=(237 102); TAB_WAV=(369 102)
START_BTN=(95 139); STOP_BTN=(257 139); LIVE_BOX=(417 297)
JOURNAL=(120 1049); HDR_LOGOUT=(629 24); HDR_QUIT=(734 23)  # journal: left of the toasts
TEST_REFRESH=(138 906); TEST_ROW1=(100 152); TEST_SEND=(600 283)
WAV_REFRESH=(69 908); WAV_ROW1=(100 154); WAV_TRANSCRIBE=(237 908)
# Positions in the profile dialog (560 × 640).
PROFILE_NAME=(280 245); PROFILE_SAVE=(87 548)

# The journal, read the way a person would: click into it, select all, copy.
journal() {
  local w; w="$(find_window "$MAIN_TITLE")"
  [ -n "$w" ] || return 1
  click "$w" "${JOURNAL[@]}"
  xdotool key ctrl+a ctrl+c
  sleep 0.1
  clipboard
  click "$w" "${JOURNAL[@]}"  # drops the selection again
}
journal_has() { journal | grep -qF -- "$1"; }
journal_count() { journal | grep -cF -- "$1"; }

x_up() { xdotool getmouselocation >/dev/null 2>&1; }

# A private Xvfb display (1280 × 1200) for this run: sets DISPLAY and xvfb_pid.
# -noreset: the display stays as it is when its last client (the program) quits,
# instead of resetting while the next start connects.
start_display() {
  exec 5>"$WORK/display"
  Xvfb -displayfd 5 -screen 0 1280x1200x24 -nolisten tcp -noreset >"$WORK/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec 5>&-
  wait_for "Xvfb display" 20 test -s "$WORK/display"
  export DISPLAY=":$(head -n1 "$WORK/display")"
  wait_for "answer from $DISPLAY" 20 x_up
}

# An unlocked GNOME keyring on this run's D-Bus session: sets keyring_pid.
start_keyring() {
  printf 'scratch' | gnome-keyring-daemon --foreground --unlock --components=secrets >"$WORK/keyring.log" 2>&1 &
  keyring_pid=$!
  wait_for "GNOME keyring on the session bus" 20 secrets_owned
}
secrets_owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}

# end_processes PID...: ends the processes given, the program (forced after 0.2 s)
# and the keyring; "" stands for a process not started. The display is left up.
end_processes() {
  local p
  for p in "$@" "$app_pid" "$keyring_pid"; do
    [ -n "$p" ] && kill "$p" 2>/dev/null
  done
  [ -n "$app_pid" ] && { sleep 0.2; kill -9 "$app_pid" 2>/dev/null; }
}
