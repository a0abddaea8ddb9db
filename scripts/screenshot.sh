#!/usr/bin/env bash
# Starts the program under a virtual X display and writes a PNG of its main window.
#   scripts/screenshot.sh [out.png] [seconds to wait before the shot]
# Builds first when the program is missing. The program runs against a scratch
# base folder (its own HOME), so the doctor's files are never touched.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="$(realpath -m "${1:-$ROOT/build/screenshot.png}")"
WAIT="${2:-2}"
BIN="${ORVALIS_BUILD_DIR:-$ROOT/build}/bin/transcript_claude_vps"
if [ ! -x "$BIN" ]; then
  source "$ROOT/scripts/common.sh"
  setup_all
fi
for tool in xvfb-run import xdotool; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/test.sh once to install it" >&2; exit 1; }
done
SCRATCH="$(mktemp -d)"
trap 'rm -rf "$SCRATCH"' EXIT
mkdir -p "$(dirname "$OUT")"

# Inside the virtual display: start the program, wait for its window, shoot it,
# then close it the way a window manager would.
cat >"$SCRATCH/shot.sh" <<'INNER'
set -u
"$BIN" >"$SCRATCH/app.log" 2>&1 &
pid=$!
win=""
for _ in $(seq 1 100); do
  win="$(xdotool search --name 'Pipeline médical' 2>/dev/null | head -n1 || true)"
  [ -n "$win" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$win" ]; then echo "the main window did not appear" >&2; cat "$SCRATCH/app.log" >&2; kill "$pid" 2>/dev/null; exit 1; fi
sleep "$WAIT"
import -window "$win" "$OUT"
rc=$?
# Quit through the header's "⏻  Quitter" button (second from the right edge) and
# check that the process ends promptly.
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool mousemove --window "$win" $((WIDTH - 110)) 24 click 1
t0=$(date +%s%N)
for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  # A modal dialog in front (the login at start) takes the click: not a failure of
  # the shot, but say so.
  echo "warning: the program did not end within 5 s of \"Quitter\"; killed" >&2
  kill -9 "$pid" 2>/dev/null
else
  wait "$pid"; st=$?
  echo "ended $(( ($(date +%s%N) - t0) / 1000000 )) ms after \"Quitter\", status $st" >&2
  [ "$st" = 0 ] || rc=1
fi
exit $rc
INNER
HOME="$SCRATCH/home" BIN="$BIN" SCRATCH="$SCRATCH" OUT="$OUT" WAIT="$WAIT" \
  xvfb-run -a -s "-screen 0 1280x1200x24" bash "$SCRATCH/shot.sh"
echo "$OUT"
