#!/usr/bin/env bash
# Files written by the peers, and the peers' own decodings of them, for the suites of every
# preset. manifest.txt lists one file a line:
#   name width height planes ham compressed colours writer
# (ham: 0, 6 or 8; colours: how many colours the source image holds). Each name.iff comes
# with name.ppm, netpbm's ilbmtoppm decoding of it. Without netpbm nothing is made and the
# peer tests skip themselves.
# With a second argument, the folder of real files: each one netpbm decodes gets its decoding
# as corpus/FOLDER-NAME.ppm, listed in corpus.txt as FOLDER/NAME; each one FFmpeg decodes gets
# its RGB decoding as corpus/FOLDER-NAME.rgb, listed in corpus-ffmpeg.txt as
# "FOLDER/NAME width height".
set -euo pipefail
out=$1
corpus=${2:-}
rm -rf "$out"
mkdir -p "$out"
if [ -n "$corpus" ] && [ -d "$corpus" ] && command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null; then
  mkdir -p "$out/corpus"
  : > "$out/corpus-ffmpeg.txt"
  for file in "$corpus"/*/*; do
    case $file in *.iff|*.lbm|*.acbm) ;; *) continue ;; esac
    rel=${file#"$corpus"/}
    rgb=$out/corpus/${rel//\//-}.rgb
    size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x "$file" 2>/dev/null || true)
    if [ -n "$size" ] && ffmpeg -nostdin -v error -y -i "$file" -f rawvideo -pix_fmt rgb24 "$rgb" 2>/dev/null; then
      echo "$rel ${size%x*} ${size#*x}" >> "$out/corpus-ffmpeg.txt"
    else
      rm -f "$rgb"
    fi
  done
  echo "$(wc -l < "$out/corpus-ffmpeg.txt") real files decoded by FFmpeg"
fi

command -v ppmtoilbm >/dev/null && command -v ilbmtoppm >/dev/null || {
  echo "netpbm not installed: no peer files"; exit 0; }

# A P3 image of width w and height h with at most `colours` distinct colours in a pattern
# that gives runs and literals both.
make_ppm() {
  local w=$1 h=$2 colours=$3 file=$4
  awk -v w="$w" -v h="$h" -v n="$colours" 'BEGIN {
    printf "P3\n%d %d\n255\n", w, h
    for (y = 0; y < h; y++) {
      for (x = 0; x < w; x++) {
        if (n > 0) {
          v = (int(x / 3) * 5 + y * 3 + (x * y) % 7) % n
          r = (v * 37) % 256; g = (v * 91 + 17) % 256; b = (v * 53 + 101) % 256
        } else {
          r = (x * 255) / (w > 1 ? w - 1 : 1); g = (y * 255) / (h > 1 ? h - 1 : 1)
          b = ((x + y) * 16) % 256; r = int(r); g = int(g)
        }
        printf "%d %d %d\n", r, g, b
      }
    }
  }' > "$file"
}

manifest=$out/manifest.txt
: > "$manifest"
add() {  # name width height planes ham compressed colours -- ppmtoilbm options
  local name=$1 w=$2 h=$3 planes=$4 ham=$5 compressed=$6 colours=$7; shift 8
  make_ppm "$w" "$h" "$colours" "$out/$name.src.ppm"
  ppmtoilbm "$@" "$out/$name.src.ppm" > "$out/$name.iff" 2>/dev/null
  ilbmtoppm "$out/$name.iff" > "$out/$name.ppm" 2>/dev/null
  echo "$name $w $h $planes $ham $compressed $colours ppmtoilbm" >> "$manifest"
}

for planes in 1 2 3 4 5 6 7 8; do
  colours=$((1 << planes))
  add "cmap$planes-packed" 37 9 "$planes" 0 1 "$colours" -- -fixplanes "$planes"
  add "cmap$planes-raw" 37 9 "$planes" 0 0 "$colours" -- -fixplanes "$planes" -nocompress
done
add cmap8-wide 321 17 8 0 1 256 -- -fixplanes 8
add cmap4-w16 16 5 4 0 1 16 -- -fixplanes 4
add deep24-packed 45 11 24 0 1 0 -- -24force
add deep24-raw 45 11 24 0 0 0 -- -24force -nocompress
add ham6-packed 53 7 6 6 1 0 -- -ham6
add ham6-raw 53 7 6 6 0 0 -- -ham6 -nocompress
add ham8-packed 53 7 8 8 1 0 -- -ham8
add ham8-raw 53 7 8 8 0 0 -- -ham8 -nocompress
echo "$(wc -l < "$manifest") peer files in $out"

if [ -n "$corpus" ] && [ -d "$corpus" ]; then
  mkdir -p "$out/corpus"
  : > "$out/corpus.txt"
  for file in "$corpus"/*/*.iff; do
    rel=${file#"$corpus"/}
    if ilbmtoppm "$file" > "$out/corpus/${rel//\//-}.ppm" 2>/dev/null; then
      echo "$rel" >> "$out/corpus.txt"
    else
      rm -f "$out/corpus/${rel//\//-}.ppm"
    fi
  done
  echo "$(wc -l < "$out/corpus.txt") real files decoded by netpbm"
fi

