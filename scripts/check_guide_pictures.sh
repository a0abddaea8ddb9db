#!/usr/bin/env bash
# Checks the pictures of the doctor's guide: every picture docs/guide-medecin.md shows
# exists in docs/images/, and every picture there is shown; each is a PNG of at most
# 150 KB, in true colour (colour type 2 or 6: never reduced to a palette).
#   scripts/check_guide_pictures.sh [ROOT]   (default: this checkout)
# Exit status: 0 all good, 1 otherwise (each fault said on its own line).
set -uo pipefail

ROOT="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
GUIDE="$ROOT/docs/guide-medecin.md"
IMAGES="$ROOT/docs/images"
MAX_BYTES=$((150 * 1024))
faults=0
fault() { echo "FAULT: $*"; faults=$((faults + 1)); }

[ -f "$GUIDE" ] || { echo "FAULT: no guide at $GUIDE"; exit 1; }
mapfile -t shown < <(grep -oE '\]\(images/[^)]+\)' "$GUIDE" | sed -E 's/^\]\(images\/(.*)\)$/\1/' | sort -u)
[ "${#shown[@]}" -gt 0 ] || fault "the guide shows no picture"
for name in "${shown[@]}"; do
  [ -f "$IMAGES/$name" ] || fault "the guide shows images/$name, which does not exist"
done

shopt -s nullglob
for file in "$IMAGES"/*; do
  name="$(basename "$file")"
  printf '%s\n' "${shown[@]}" | grep -qxF -- "$name" || fault "docs/images/$name is not shown in the guide"
  size=$(stat -c %s "$file")
  [ "$size" -le "$MAX_BYTES" ] || fault "docs/images/$name is $size bytes (over 150 KB)"
  # PNG signature (8 bytes), then the IHDR chunk: length, type, width, height, bit
  # depth, and the colour type at byte 25.
  [ "$(head -c 8 "$file" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || { fault "docs/images/$name is not a PNG"; continue; }
  [ "$(head -c 16 "$file" | tail -c 4)" = IHDR ] || { fault "docs/images/$name has no IHDR header first"; continue; }
  colour_type=$(od -An -j 25 -N 1 -tu1 "$file" | tr -d ' ')
  depth=$(od -An -j 24 -N 1 -tu1 "$file" | tr -d ' ')
  case "$colour_type" in
    2 | 6) [ "$depth" = 8 ] || fault "docs/images/$name has $depth bits per channel, expected 8" ;;
    *) fault "docs/images/$name has colour type $colour_type (2 or 6 expected: true colour, not a palette)" ;;
  esac
done

if [ "$faults" -gt 0 ]; then
  echo "$faults fault(s) in the guide's pictures"
  exit 1
fi
echo "guide pictures: ${#shown[@]} shown, all PNG true colour, at most 150 KB"
