#!/usr/bin/env bash
# Renders the PNG sizes of the icon from orvalis.svg (rsvg-convert, librsvg2-bin), and
# the Windows icon from them.
# Run after changing the SVG; the PNGs and the icon are kept in the repository.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
for size in 16 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" orvalis.svg -o "orvalis-$size.png"
done
# The Windows icon (program, Start-menu entry, setup file): every size in one file
# (ImageMagick's convert).
convert orvalis-{16,24,32,48,64,128,256}.png orvalis.ico
