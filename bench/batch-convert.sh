#!/usr/bin/env bash
# A folder of small real-size pages (320 x 200: frames of FFmpeg's moving test picture in
# 32 colours, written by netpbm's ppmtoilbm as 5 planes) converted to PNG: `ilbm load *.iff --out-dir` against
# FFmpeg run once per file by xargs -P with the same number of cores. The outputs are
# compared pixel for pixel before the times count.
#   bench/batch-convert.sh [BUILD] [COUNT] [JOBS]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/common.sh"   # target_line, same_pixels
build=$(cd "${1:-$root/build/default}" && pwd)
count=${2:-2000}
jobs=${3:-$(nproc)}
ilbm=$build/bin/ilbm
for tool in ffmpeg ppmtoilbm; do
  command -v "$tool" >/dev/null || { echo "batch-convert: $tool is missing (scripts/install-deps)" >&2; exit 1; }
done
work=$build/bench-batch
pages=$work/pages-$count
if [ ! -s "$pages/$(printf 'p%05d.iff' "$count")" ]; then
  rm -rf "$pages" && mkdir -p "$pages"
  # Each frame of a moving test picture becomes a page of its own.
  source="testsrc2=size=320x200:rate=25"
  ffmpeg -v error -f lavfi -i "$source:duration=2" -vf palettegen=max_colors=32 -y "$work/palette.png"
  ffmpeg -v error -f lavfi -i "$source" -i "$work/palette.png" -frames:v "$count" \
    -lavfi "paletteuse=dither=bayer" -start_number 1 "$pages/p%05d.ppm"
  ls "$pages"/*.ppm | xargs -P "$jobs" -I{} sh -c 'ppmtoilbm -maxplanes 5 "$1" > "${1%.ppm}.iff" 2>/dev/null && rm "$1"' _ {}
fi

ours=$work/ours && theirs=$work/ffmpeg
seconds() { local start end; start=$(date +%s.%N); "$@"; end=$(date +%s.%N); echo "$end - $start" | bc; }
rm -rf "$ours" "$theirs" && mkdir -p "$theirs"
t_ours=$(seconds "$ilbm" -q load "$pages"/*.iff --out-dir "$ours" --format png -j "$jobs")
t_ffmpeg=$(seconds sh -c "cd '$pages' && ls *.iff | xargs -P $jobs -I{} ffmpeg -v error -i {} '$theirs/{}.png'")

# Every file converted by both, then pixel for pixel: both decoded to RGB by FFmpeg itself,
# a sample of the files.
for folder in "$ours" "$theirs"; do
  [ "$(ls "$folder" | grep -c '\.png$')" -eq "$count" ] || { echo "batch-convert: $folder lacks PNG files" >&2; exit 1; }
done
for f in $(ls "$pages" | awk 'NR % 97 == 1'); do same_pixels "$ours/${f%.iff}.png" "$theirs/$f.png" "$f"; done
printf '%d pages of 320 x 200, %d jobs: ilbm %.2f s, ffmpeg per file %.2f s, ratio %.2f (target < 1)\n' \
  "$count" "$jobs" "$t_ours" "$t_ffmpeg" "$(echo "$t_ours / $t_ffmpeg" | bc -l)"
target_line 6 "a folder of $count pages of 320 x 200 to PNG, $jobs jobs: ilbm / FFmpeg per file" \
  "$(printf '%.3f' "$(echo "$t_ours / $t_ffmpeg" | bc -l)")" "<" 1 x
