#!/usr/bin/env bash
# Reads every source of the Windows program as a Windows compiler does: Debian's
# mingw-w64 g++ (POSIX threads), -fsyntax-only, C++20, warnings as errors. The shared
# units come from the Linux build's compile_commands.json, each with the definitions
# of its own compile command; the Linux-only units there (*_posix.cpp, *_xcb.cpp,
# the keyring store *_keyring.cpp) are left out, and every Windows unit
# (*_win.cpp under core/, gui/, app/), which the Linux build never compiles, is read
# with the definitions of its Linux twin (foo_posix.cpp, foo_xcb.cpp,
# foo_keyring.cpp or foo.cpp beside it) or, without one, of a unit of its folder's
# library. The tests of the Windows units (tests/windows/) and the tests' own Windows
# units (tests/*/*_win.cpp) are read too. The definitions a Windows Qt build adds
# come on top. Qt 6, whisper.cpp, nlohmann/json, curl,
# libsndfile, libsoxr, PortAudio and GoogleTest headers come from the Debian
# packages through a folder of links, so glibc's own headers are never on the
# include path: a Linux-only call in a shared unit fails here. It proves that the
# Windows units compile, not that the program links or runs on Windows.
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
ln -s /usr/include/gtest "$INC/gtest"
for h in sndfile.h soxr.h portaudio.h; do ln -s "/usr/include/$h" "$INC/$h"; done
QT=/usr/include/x86_64-linux-gnu/qt6
export ORVALIS_WIN_FLAGS="-std=c++20 -fsyntax-only -Wall -Wextra -Werror
  -DUNICODE -D_UNICODE -DWIN32 -DWIN64 -D_WIN64 -DMINGW_HAS_SECURE_API=1
  -I$ROOT -isystem $INC -isystem $WHISPER_PREFIX/include -isystem $QT -isystem $QT/QtCore
  -isystem $QT/QtGui -isystem $QT/QtWidgets -isystem $QT/QtNetwork"

# One line per program source: the file, then its definitions (shell-quoted as in
# its compile command).
list="$BUILD_DIR/windows-syntax/sources.txt"
linux_only() { case "$1" in *_posix.cpp | *_xcb.cpp | *_keyring.cpp) return 0 ;; *) return 1 ;; esac; }
declare -A defs_of=()
while IFS=$'\t' read -r file cmd; do
  eval "words=($cmd)"
  defs=()
  for w in "${words[@]}"; do
    case "$w" in -D*) defs+=("$(printf '%q' "$w")") ;; esac
  done
  defs_of["$file"]="${defs[*]:-}"
done < <(jq -r --arg root "$ROOT/" '.[] | select(.file | startswith($root + "core/") or startswith($root + "gui/")
  or startswith($root + "app/")) | select(.file | endswith(".cpp")) | .file + "\t" + .command' "$DB" | sort -u)
[ "${#defs_of[@]}" -gt 0 ] || { echo "no program sources in $DB" >&2; exit 1; }

# The definitions a Windows unit is read with: its Linux twin's, else a unit's of
# its folder (one library per folder).
twin_defs() {
  local win="$1" base="${1%_win.cpp}" twin f
  for twin in "${base}_posix.cpp" "${base}_xcb.cpp" "${base}_keyring.cpp" "${base}.cpp"; do
    if [[ -v "defs_of[$twin]" ]]; then printf '%s' "${defs_of[$twin]}"; return 0; fi
  done
  for f in "${!defs_of[@]}"; do
    if [ "$(dirname "$f")" = "$(dirname "$win")" ]; then printf '%s' "${defs_of[$f]}"; return 0; fi
  done
  echo "no compile command for $win nor any unit of its folder in $DB" >&2
  return 1
}

: >"$list.unsorted"
for f in "${!defs_of[@]}"; do
  linux_only "$f" || printf '%s %s\n' "$(printf '%q' "$f")" "${defs_of[$f]}" >>"$list.unsorted"
done
windows_units=0
while IFS= read -r f; do
  defs="$(twin_defs "$f")" || exit 1
  printf '%s %s\n' "$(printf '%q' "$f")" "$defs" >>"$list.unsorted"
  windows_units=$((windows_units + 1))
done < <(find "$ROOT/core" "$ROOT/gui" "$ROOT/app" -name '*_win.cpp' | sort)
# The Windows units' tests and the tests' own Windows units (tests/windows/, the
# test support's and test programs' *_win.cpp), which only a Windows build
# compiles, with the tests' own include folder.
for f in "$ROOT"/tests/*/*_win.cpp; do
  printf '%s %s\n' "$(printf '%q' "$f")" "$(printf '%q' "-I$ROOT/tests")" >>"$list.unsorted"
  windows_units=$((windows_units + 1))
done
sort "$list.unsorted" >"$list"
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
echo "== Windows syntax: $total sources pass with $CXX ($windows_units Windows units and their tests among them)"
