#!/usr/bin/env bash
# Draws the module's icon (resource 100) and side picture (resource 101) with
# ImageMagick. The generated tavsfx.ico and tavsfx.bmp are kept in the
# repository, so the build itself needs no ImageMagick; run this again only to
# change the pictures.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

# The icon: an oxbow lake, a blue loop on a green field, at 16, 32 and 48 pixels.
for size in 16 32 48; do
  s=$((size - 1))
  convert -size "${size}x${size}" xc:'#3c7a3c' \
    -fill none -stroke '#7ec8f0' -strokewidth $((size / 8 + 1)) \
    -draw "arc $((size / 6)),$((size / 5)) $((s - size / 6)),$((s - size / 8)) 150,390" \
    -stroke '#1f4f1f' -strokewidth 1 -draw "rectangle 0,0 $s,$s" \
    "icon-$size.png"
done
# Flat colours: 16 of them (4 bits a pixel, no alpha) draw the three sizes as
# the full-colour originals did, in a fifth of the bytes.
convert icon-16.png icon-32.png icon-48.png -alpha off -dither None -colors 16 -type Palette tavsfx.ico
rm -f icon-16.png icon-32.png icon-48.png

# The side picture: 61 by 186 dialog units are about 92 by 302 pixels with the
# dialog font; a calm gradient with the river's loop near the bottom. Saved as
# a palette bitmap without colour-space header (BMP3), run-length coded: the
# gradient is not dithered, so each row is a few runs (about 4 KB in all).
convert -size 92x302 gradient:'#dceefa-#2f6f9f' \
  -fill none -stroke white -strokewidth 5 -draw "arc 14,200 78,270 150,390" \
  -stroke '#bfe3f7' -strokewidth 2 -draw "line 46,30 46,190" \
  -dither None -colors 128 -type Palette -compress RLE BMP3:tavsfx.bmp
