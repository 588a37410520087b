#!/usr/bin/env bash
# Draws the wizard's wordmark: the product name on a transparent 1200 x 241
# RGBA canvas (the page shows it at most 200 px wide). Needs ImageMagick and
# the DejaVu fonts (both Debian packages).
#
#   scripts/make-wordmark.sh [output.png]   default: installer/page/images/wordmark.png
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="${1:-$ROOT/installer/page/images/wordmark.png}"
FONT=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
[ -f "$FONT" ] || { echo "missing font $FONT (apt-get install fonts-dejavu-core)" >&2; exit 1; }

# Light letters with a teal rule underneath; the page adds the purple glow.
convert -size 1200x241 xc:none \
  -font "$FONT" -pointsize 176 -kerning 34 \
  -fill '#ececec' -gravity center -annotate +0-18 'ORVYNE' \
  -fill '#3d9f8e' -draw 'roundrectangle 60,210 1140,220 5,5' \
  -strip -define png:exclude-chunks=date,time \
  -define png:color-type=6 -define png:bit-depth=8 \
  "PNG32:$OUT"
echo "wrote $OUT"
