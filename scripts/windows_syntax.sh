#!/usr/bin/env bash
# Reads every source of the program as a Windows compiler does: Debian's mingw-w64
# g++ (POSIX threads), -fsyntax-only, C++20, each file with the definitions of its own
# compile command (from the build's compile_commands.json, less the X11 ones) and the
# ones a Windows Qt build adds. Qt 6, QtKeychain, whisper.cpp, nlohmann/json, curl,
# libsndfile, libsoxr and PortAudio headers come from the Debian packages through a
# folder of links, so glibc's own headers are never on the include path: a Linux-only
# call outside its #ifdef fails here. It proves that the Windows branches compile, not
# that the program links or runs on Windows.
#   scripts/windows_syntax.sh        (after a build: scripts/test.sh or cmake --build build)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
CXX=x86_64-w64-mingw32-g++-posix
DB="$BUILD_DIR/compile_commands.json"
command -v "$CXX" >/dev/null || { echo "missing $CXX: run scripts/test.sh once to install it" >&2; exit 1; }
[ -f "$DB" ] || { echo "missing $DB: build first" >&2; exit 1; }

INC="$BUILD_DIR/windows-syntax/include"
rm -rf "$BUILD_DIR/windows-syntax"
mkdir -p "$INC"
ln -s /usr/include/nlohmann "$INC/nlohmann"
ln -s /usr/include/x86_64-linux-gnu/curl "$INC/curl"
ln -s /usr/include/qt6keychain "$INC/qt6keychain"
for h in sndfile.h soxr.h portaudio.h; do ln -s "/usr/include/$h" "$INC/$h"; done
QT=/usr/include/x86_64-linux-gnu/qt6
export ORVALIS_WIN_FLAGS="-std=c++20 -fsyntax-only -Wall -Wextra -Werror
  -DUNICODE -D_UNICODE -DWIN32 -DWIN64 -D_WIN64 -DMINGW_HAS_SECURE_API=1
  -I$ROOT -isystem $INC -isystem $WHISPER_PREFIX/include -isystem $QT -isystem $QT/QtCore
  -isystem $QT/QtGui -isystem $QT/QtWidgets -isystem $QT/QtNetwork"

# One line per program source: the file, then its definitions (shell-quoted as in
# its compile command).
list="$BUILD_DIR/windows-syntax/sources.txt"
jq -r --arg root "$ROOT/" '.[] | select(.file | startswith($root + "core/") or startswith($root + "gui/")
  or startswith($root + "app/")) | select(.file | endswith(".cpp")) | .file + "\t" + .command' "$DB" |
  sort -u | while IFS=$'\t' read -r file cmd; do
    eval "words=($cmd)"
    defs=()
    for w in "${words[@]}"; do
      case "$w" in -DORVALIS_HAVE_XCB*) ;; -D*) defs+=("$(printf '%q' "$w")") ;; esac
    done
    printf '%s %s\n' "$(printf '%q' "$file")" "${defs[*]:-}"
  done >"$list"
total=$(wc -l <"$list")
[ "$total" -gt 0 ] || { echo "no program sources in $DB" >&2; exit 1; }

# Each line: `eval` restores the quoted words; the failures are printed whole.
check_one() {
  eval "set -- $1"
  local file="$1"; shift
  # shellcheck disable=SC2086
  if ! out="$($CXX_WIN $ORVALIS_WIN_FLAGS "$@" "$file" 2>&1)"; then
    printf 'FAILED %s\n%s\n' "$file" "$out"
    return 1
  fi
}
export -f check_one
export CXX_WIN="$CXX"
failed=0
tr '\n' '\0' <"$list" | xargs -0 -P "$JOBS" -I{} bash -c 'check_one "$1"' _ {} || failed=1
if [ "$failed" != 0 ]; then
  echo "== Windows syntax: failures above (of $total sources)"
  exit 1
fi
echo "== Windows syntax: $total sources pass with $CXX"
