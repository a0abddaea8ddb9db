#!/usr/bin/env bash
# Puts the Windows programs and everything they load into one folder, as the setup
# file installs it: the programs, Qt's Windows platform and style plugins, then every
# DLL the programs and plugins import, followed import by import (objdump -p), found
# in the dependency cache or mingw-w64's runtime. A DLL that is in none of them and is
# not one of Windows' own fails the deployment, named.
#   scripts/windows/deploy.sh <stage folder> <dependency prefix> <program.exe>...
# Windows' own DLLs are those of a fresh wine prefix's system32 (WINEPREFIX, set by
# wine_env.sh's wine_setup), plus the API sets (api-ms-win-*).
set -euo pipefail
STAGE="$1" PREFIX="$2"; shift 2
OBJDUMP=x86_64-w64-mingw32-objdump
SEARCH=("$PREFIX/bin" "$PREFIX/lib" /usr/lib/gcc/x86_64-w64-mingw32/12-posix /usr/x86_64-w64-mingw32/lib)
SYSTEM32="${WINEPREFIX:?wine_setup first}/drive_c/windows/system32"

rm -rf "$STAGE"
mkdir -p "$STAGE/platforms" "$STAGE/styles"
cp "$@" "$STAGE/"
cp "$PREFIX/plugins/platforms/qwindows.dll" "$STAGE/platforms/"
cp "$PREFIX/plugins/styles/qwindowsvistastyle.dll" "$STAGE/styles/"

is_windows_dll() {
  local lower="${1,,}"
  [[ "$lower" == api-ms-win-* || "$lower" == ext-ms-* ]] && return 0
  find "$SYSTEM32" -maxdepth 1 -iname "$1" -print -quit | grep -q .
}

find_dll() {
  local dir
  for dir in "${SEARCH[@]}"; do
    local hit; hit="$(find "$dir" -maxdepth 1 -iname "$1" -print -quit 2>/dev/null)"
    [ -n "$hit" ] && { echo "$hit"; return 0; }
  done
  return 1
}

declare -A seen=()
queue=()
while IFS= read -r -d '' f; do queue+=("$f"); done < <(find "$STAGE" -iname '*.exe' -print0 -o -iname '*.dll' -print0)
missing=()
while [ "${#queue[@]}" -gt 0 ]; do
  file="${queue[0]}"; queue=("${queue[@]:1}")
  while read -r dll; do
    key="${dll,,}"
    [ -n "${seen[$key]:-}" ] && continue
    seen[$key]=1
    if path="$(find_dll "$dll")"; then
      cp "$path" "$STAGE/"
      queue+=("$STAGE/$(basename "$path")")
    elif ! is_windows_dll "$dll"; then
      missing+=("$dll (imported by $(basename "$file"))")
    fi
  done < <("$OBJDUMP" -p "$file" | sed -n 's/^\s*DLL Name: //p')
done
if [ "${#missing[@]}" -gt 0 ]; then
  printf 'DLL found nowhere: %s\n' "${missing[@]}" >&2
  exit 1
fi
echo "== Windows: deployed $(find "$STAGE" -type f | wc -l) files ($(du -sh "$STAGE" | cut -f1)) into $STAGE"
