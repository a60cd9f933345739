#!/usr/bin/env bash
# The pages the benchmarks load: FFmpeg's mandelbrot picture at each size, written by
# netpbm's ppmtoilbm as 8 planes (from a 256-colour copy), 24 planes and HAM8, ByteRun1;
# and two pages harder on the packer, made from the same picture: photo-like (blurred, with
# grain in every channel) as 24 planes, and dithered to 256 colours (Floyd-Steinberg) as 8
# planes; and a 5-plane page of 32 colours and a HAM6 page. Files already made are kept.
#   bench/make-pages.sh [FOLDER]        SIZES="512 2048" bench/make-pages.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:-$root/build/bench-pages}
sizes=${SIZES:-"512 2048 4096 8192"}
for tool in ffmpeg ppmtoilbm; do
  command -v "$tool" >/dev/null || { echo "make-pages: $tool is missing (scripts/install-deps)" >&2; exit 1; }
done
mkdir -p "$out"
cd "$out"
for s in $sizes; do
  [ -s "$s-ham8.iff" ] && continue
  # FFmpeg draws the mandelbrot picture up to 4096 × 4096; larger ones are scaled from that.
  if [ "$s" -le 4096 ]; then
    ffmpeg -v error -y -f lavfi -i "mandelbrot=size=${s}x${s}" -frames:v 1 "mandel-$s.ppm"
  else
    ffmpeg -v error -y -f lavfi -i "mandelbrot=size=4096x4096" -frames:v 1 \
      -vf "scale=${s}:${s}:flags=lanczos" "mandel-$s.ppm"
  fi
  ffmpeg -v error -y -i "mandel-$s.ppm" \
    -vf "split[a][b];[a]palettegen=max_colors=256[p];[b][p]paletteuse=dither=none" \
    -frames:v 1 "mandel-$s-q256.ppm"
  ppmtoilbm -maxplanes 8 "mandel-$s-q256.ppm" >"$s-p8.iff" 2>/dev/null
  ppmtoilbm -24force "mandel-$s.ppm" >"$s-p24.iff" 2>/dev/null
  ppmtoilbm -ham8 "mandel-$s.ppm" >"$s-ham8.iff" 2>/dev/null
  rm -f "mandel-$s-q256.ppm"
done
for s in $sizes; do
  [ -s "$s-dither.iff" ] && continue
  ffmpeg -v error -y -i "mandel-$s.ppm" -vf "gblur=sigma=2,noise=alls=10:allf=u" -frames:v 1 -pix_fmt rgb24 \
    "photo-$s.ppm"
  ffmpeg -v error -y -i "mandel-$s.ppm" \
    -vf "split[a][b];[a]palettegen=max_colors=256[p];[b][p]paletteuse=dither=floyd_steinberg" \
    -frames:v 1 -pix_fmt rgb24 "dither-$s.ppm"
  ppmtoilbm -24force "photo-$s.ppm" >"$s-photo.iff" 2>/dev/null
  ppmtoilbm -maxplanes 8 "dither-$s.ppm" >"$s-dither.iff" 2>/dev/null
  rm -f "photo-$s.ppm" "dither-$s.ppm"
done
# A 5-plane page (32 colours) and a HAM6 page, for the merge and the HAM rows of depths that
# are no whole fraction of a byte.
for s in $sizes; do
  [ -s "$s-ham6.iff" ] || ppmtoilbm -ham6 "mandel-$s.ppm" >"$s-ham6.iff" 2>/dev/null
  [ -s "$s-p5.iff" ] && continue
  ffmpeg -v error -y -i "mandel-$s.ppm" \
    -vf "split[a][b];[a]palettegen=max_colors=32[p];[b][p]paletteuse=dither=none" \
    -frames:v 1 "mandel-$s-q32.ppm"
  ppmtoilbm -maxplanes 5 "mandel-$s-q32.ppm" >"$s-p5.iff" 2>/dev/null
  rm -f "mandel-$s-q32.ppm"
done
echo "$out"
