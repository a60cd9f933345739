#!/usr/bin/env bash
# Times whole `ilbm load` runs against FFmpeg on 4096 x 4096 pages of a mandelbrot picture
# (8 planes, 24 planes and HAM8, all written by ppmtoilbm): PAM to standard output against
# `ffmpeg -f rawvideo` to standard output, and PNG files (fresh names) against FFmpeg's PNG,
# with their sizes. Best of REPS runs, after the outputs are compared: the command's PAM and
# PNG hold the same pixels, FFmpeg's PNG holds its rawvideo's, and on the 8- and 24-plane
# pages, which FFmpeg decodes as the command does (HAM8 to other pixels), both sides agree.
#   bench/compare-load-outputs.sh        REPS=5 SIZE=2048 bench/compare-load-outputs.sh
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
need_tools compare-load-outputs ppmtoilbm pnmquant ffmpeg
size=${SIZE:-4096}
bench_start load-outputs

ffmpeg -v error -y -f lavfi -i "mandelbrot=size=${size}x${size}" -frames:v 1 picture.ppm
pnmquant 256 picture.ppm >picture-256.ppm 2>/dev/null
ppmtoilbm -maxplanes 8 picture-256.ppm >p8.iff 2>/dev/null
ppmtoilbm -24force picture.ppm >p24.iff 2>/dev/null
ppmtoilbm -ham8 picture.ppm >ham8.iff 2>/dev/null

ratio() { awk -v ours="$1" -v peer="$2" 'BEGIN { if (ours > 0) printf "%.2f", peer / ours; else print "n/a" }'; }

ilbm_pam() { "$ilbm" load "$1" -; }
ffmpeg_raw() { ffmpeg -v error -i "$1" -f rawvideo -pix_fmt rgb24 -; }
ilbm_png() { "$ilbm" load "$1" "ilbm-$run.png"; }
ffmpeg_png() { ffmpeg -v error -i "$1" "ffmpeg-$run.png"; }

for page in p8 p24 ham8; do
  "$ilbm" load "$page.iff" - >ours.pam
  "$ilbm" load "$page.iff" ours.png
  ffmpeg -v error -i "$page.iff" theirs.png
  ffmpeg_raw "$page.iff" >theirs.rgb
  same_pixels ours.pam ours.png "$page, the command's PAM and PNG"
  [ "$(pixels theirs.png)" = "$(md5sum <theirs.rgb)" ] || { echo "compare-load-outputs: $page: FFmpeg's PNG and rawvideo differ" >&2; exit 1; }
  [ "$page" = ham8 ] || same_pixels ours.pam theirs.png "$page, the command's output and FFmpeg's"
  rm -f ours.pam ours.png theirs.png theirs.rgb
done

printf '%-9s %-22s %8s %8s %7s %11s %11s\n' page output "ilbm s" "ffmpeg s" ratio "ilbm bytes" "ffmpeg bytes"
for page in p8 p24 ham8; do
  ours=$(best_time ilbm_pam "$page.iff")
  peer=$(best_time ffmpeg_raw "$page.iff")
  printf '%-9s %-22s %8s %8s %7s\n' "$page" "PAM / rawvideo, stdout" "$ours" "$peer" "$(ratio "$ours" "$peer")"
  ours=$(best_time ilbm_png "$page.iff")
  oursBytes=$(stat -c %s ilbm-0.png)
  peer=$(best_time ffmpeg_png "$page.iff")
  peerBytes=$(stat -c %s ffmpeg-0.png)
  printf '%-9s %-22s %8s %8s %7s %11s %11s\n' "$page" "PNG file" "$ours" "$peer" "$(ratio "$ours" "$peer")" "$oursBytes" "$peerBytes"
  rm -f ilbm-*.png ffmpeg-*.png
done
echo "best of $reps runs each; ratio: FFmpeg's time over ilbm's"
