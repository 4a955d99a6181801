#!/usr/bin/env bash
# Draws the application icon (a coffee cup on a round caramel badge) at 256 px
# and writes every size the bundle needs: 32x32.png, 128x128.png, icon.png and
# icon.ico (16, 32, 48 and 256 px PNG images in one container).
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

convert -size 256x256 xc:none \
  -fill '#c8793c' -stroke '#8a4b1f' -strokewidth 6 -draw 'circle 128,128 128,6' \
  -fill none -stroke '#fff4e6' -strokewidth 9 -draw 'stroke-linecap round path "M 96,86 C 84,70 108,58 96,40"' \
  -draw 'stroke-linecap round path "M 128,86 C 116,70 140,58 128,40"' \
  -draw 'stroke-linecap round path "M 160,86 C 148,70 172,58 160,40"' \
  -fill none -stroke '#ffffff' -strokewidth 14 -draw 'ellipse 190,148 24,26 -90,90' \
  -fill '#ffffff' -stroke none -draw 'path "M 58,104 L 198,104 L 186,178 C 182,196 168,206 150,206 L 106,206 C 88,206 74,196 70,178 Z"' \
  -fill '#5b3213' -draw 'ellipse 128,108 66,11 0,360' \
  -fill '#e9d8c4' -draw 'ellipse 128,214 86,10 0,360' \
  "$tmp/256.png"

convert "$tmp/256.png" -strip -depth 8 PNG32:icon.png
for s in 16 32 48 128; do
  convert "$tmp/256.png" -filter Lanczos -resize ${s}x${s} -strip -depth 8 "PNG32:$tmp/$s.png"
done
cp "$tmp/32.png" 32x32.png
cp "$tmp/128.png" 128x128.png

# The .ico container: a header, one directory entry per image, the PNG data.
python3 - "$tmp" <<'PY'
import struct, sys
tmp = sys.argv[1]
sizes = [16, 32, 48, 256]
images = [open(f"{tmp}/{s}.png", "rb").read() for s in sizes]
out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
offset = 6 + 16 * len(images)
for size, data in zip(sizes, images):
    dim = 0 if size == 256 else size
    out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
for data in images:
    out += data
open("icon.ico", "wb").write(out)
PY
