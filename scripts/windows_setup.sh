#!/usr/bin/env bash
# Makes the Windows setup file, Orvalis-Setup-<version>.exe, from the Windows build,
# and checks it under wine as an IT person would meet it: a silent install, the
# installed Orvalis.exe --version, the program started from its Start-menu folder up
# to its login window (on a private Xvfb), a silent uninstall that leaves the base
# folder C:\Orvalis exactly as it was (SHA-256 of every file).
#   scripts/windows_setup.sh <Windows build folder> <dependency prefix>
# Called by scripts/windows_build.sh; prints the setup file's path and size.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$ROOT/scripts/windows/wine_env.sh"
BUILD_WIN="$1" WIN_PREFIX="$2"
version="$(grep -m1 '^CMAKE_PROJECT_VERSION:' "$BUILD_WIN/CMakeCache.txt" | cut -d= -f2)"
SETUP_DIR="$BUILD_WIN/setup"
STAGE="$SETUP_DIR/Orvalis"
SETUP="$BUILD_WIN/Orvalis-Setup-$version.exe"
fail() { echo "WINDOWS SETUP CHECK FAILED: $*" >&2; exit 1; }

# The folder the setup installs, and the two lists it is made from.
wine_setup "$BUILD_WIN/wine" "$WIN_PREFIX"
bash "$ROOT/scripts/windows/deploy.sh" "$STAGE" "$WIN_PREFIX" \
  "$BUILD_WIN/bin/Orvalis.exe" "$BUILD_WIN/bin/orvalis-transcribe.exe"
cp "$ROOT/packaging/icons/orvalis.ico" "$STAGE/"
win_path() { local p="${1#"$STAGE"}"; p="${p#/}"; printf '%s' "${p//\//\\}"; }
{
  while IFS= read -r -d '' dir; do
    printf 'SetOutPath "$INSTDIR%s"\n' "${dir:+\\$(win_path "$dir")}"
    find "$dir" -maxdepth 1 -type f -print0 | sort -z | while IFS= read -r -d '' f; do
      printf 'File "%s"\n' "$f"
    done
  done < <(find "$STAGE" -type d -print0 | sort -z)
} | sed 's|SetOutPath "$INSTDIR\\"|SetOutPath "$INSTDIR"|' >"$SETUP_DIR/files.nsh"
{
  find "$STAGE" -type f -print0 | sort -z | while IFS= read -r -d '' f; do
    printf 'Delete "$INSTDIR\\%s"\n' "$(win_path "$f")"
  done
  find "$STAGE" -mindepth 1 -type d -print0 | sort -rz | while IFS= read -r -d '' d; do
    printf 'RMDir "$INSTDIR\\%s"\n' "$(win_path "$d")"
  done
} >"$SETUP_DIR/unfiles.nsh"
rm -f "$BUILD_WIN"/Orvalis-Setup-*.exe
makensis -V2 -DVERSION="$version" -DSTAGE="$STAGE" -DFILES="$SETUP_DIR/files.nsh" \
  -DUNFILES="$SETUP_DIR/unfiles.nsh" -DOUTFILE="$SETUP" "$ROOT/packaging/windows/orvalis.nsi"
echo "== Windows: $(basename "$SETUP"), $(du -h "$SETUP" | cut -f1)"

# The check, in a wine prefix of its own: a machine that never saw the program.
CHECK="$SETUP_DIR/check"
rm -rf "$CHECK"
wine_setup "$CHECK/wine" /nonexistent
export WINEPATH=""
BASE="$WINEPREFIX/drive_c/Orvalis"
seed_base_folder "$BASE" '\r\n' "$CHECK/before"

echo "== Windows: silent install under wine"
wine_run "$SETUP" /S || fail "the setup file ended with an error"
wineserver -w
INSTALLED="$WINEPREFIX/drive_c/Program Files/Orvalis"
[ -f "$INSTALLED/Orvalis.exe" ] || fail "no Orvalis.exe in Program Files after the install"
[ -f "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Orvalis.lnk" ] ||
  fail "no Start-menu entry"
out="$(wine_run "$INSTALLED/Orvalis.exe" --version | tr -d '\r' | head -n1)"
[ "$out" = "Orvalis $version" ] || fail "installed Orvalis.exe --version said \"$out\""
# wine's session started above without a display; a window needs one started with it.
wineserver -k 2>/dev/null || true
wineserver -w

echo "== Windows: the installed program started up to its login window"
exec 5>"$CHECK/display"
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$CHECK/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 5>&-
trap 'kill "$xvfb_pid" 2>/dev/null; wineserver -k 2>/dev/null || true' EXIT
for _ in $(seq 1 300); do [ -s "$CHECK/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$CHECK/display")"
(cd "$INSTALLED" && exec env -u QT_QPA_PLATFORM "$WINE64" "$INSTALLED/Orvalis.exe" >"$CHECK/app.log" 2>&1) &
app_pid=$!
# A first start in a new wine prefix builds wine's font cache: minutes on a busy machine.
win="" waited=$SECONDS
while [ $(( SECONDS - waited )) -lt 300 ]; do
  win="$(xdotool search --name "Orvalis — Connexion" 2>/dev/null | head -n1 || true)"
  [ -n "$win" ] && break
  kill -0 "$app_pid" 2>/dev/null || { cat "$CHECK/app.log" >&2; fail "the program ended before its login window"; }
  sleep 0.5
done
[ -n "$win" ] || { import -window root "$BUILD_WIN/windows-login.png"; cat "$CHECK/app.log" >&2
                   fail "no login window within 300 s (screen: $BUILD_WIN/windows-login.png)"; }
echo "== Windows: login window after $(( SECONDS - waited )) s"
import -window root "$BUILD_WIN/windows-login.png"
echo "== Windows: login window shown, screenshot $BUILD_WIN/windows-login.png"
wineserver -k || true
wait "$app_pid" 2>/dev/null || true

echo "== Windows: silent uninstall"
# As from the list of programs: the uninstaller copies itself aside and goes on from
# there; wineserver -w waits for that copy too.
wine_run "$INSTALLED/Desinstaller-Orvalis.exe" /S || fail "the uninstaller ended with an error"
wineserver -w
[ ! -e "$INSTALLED" ] || fail "left in Program Files: $(find "$INSTALLED" | head -n 5 | tr '\n' ' ')"
[ ! -e "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Orvalis.lnk" ] ||
  fail "the Start-menu entry is still there"
(cd "$BASE" && sha256sum --quiet -c "$CHECK/before") || fail "the base folder changed"
echo "== Windows: setup file checked (install, --version, login window, uninstall)"
