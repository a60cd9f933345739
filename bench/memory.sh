#!/usr/bin/env bash
# Peak memory (maximum resident set, from GNU time) of `ilbm load` and `ilbm save` on an
# 8192 x 8192 page: FFmpeg's mandelbrot picture scaled up, as PPM and PNG input to `save`
# (24 bits, and a 256-colour copy saved as a palette page), a netpbm stream of both pictures
# saved as two pages, the colours reduced to 16 (which holds the image whole), and its ILBM
# pages loaded to PAM and PNG and copied (`save --from-page`). Beside each, the image's own
# size, so the ratio shows what is held whole; then the time of `save` of each PNG and of
# each page copied (best of 3: each is decoded twice).
#   bench/memory.sh          SIZE=4096 bench/memory.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
size=${SIZE:-8192}
[ -f build/default/build.ninja ] || cmake --preset default >/dev/null
cmake --build --preset default -j2 >/dev/null
ilbm=${ILBM:-$root/build/default/bin/ilbm}
for tool in ffmpeg /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "memory: $tool is missing (scripts/install-deps)" >&2; exit 1; }
done
scratch=$root/build/bench-memory
mkdir -p "$scratch"
cd "$scratch"
if [ ! -s "picture-$size.ppm" ]; then
  ffmpeg -v error -y -f lavfi -i "mandelbrot=size=4096x4096" -frames:v 1 -vf "scale=$size:$size:flags=lanczos" \
    "picture-$size.ppm"
  ffmpeg -v error -y -i "picture-$size.ppm" \
    -vf "split[a][b];[a]palettegen=max_colors=256[p];[b][p]paletteuse=dither=none" -frames:v 1 "picture-$size-256.ppm"
  ffmpeg -v error -y -i "picture-$size.ppm" "picture-$size.png"
  ffmpeg -v error -y -i "picture-$size-256.ppm" "picture-$size-256.png"
fi

# Peak resident set in MiB of one run.
peak() {
  local kb
  kb=$(/usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1)
  echo $(( kb / 1024 ))
}
rgb=$(( size * size * 3 / 1048576 ))
printf '%-44s %10s %12s\n' run "peak MiB" "image MiB"
for input in "picture-$size.ppm" "picture-$size.png" "picture-$size-256.ppm" "picture-$size-256.png"; do
  printf '%-44s %10s %12s\n' "save $input" "$(peak "$ilbm" save "$input" out.iff)" "$rgb"
done
[ -s "stream-$size.ppm" ] || cat "picture-$size.ppm" "picture-$size-256.ppm" > "stream-$size.ppm"
printf '%-44s %10s %12s\n' "save stream-$size.ppm --multi (2 images)" \
  "$(rm -f out.iff; peak "$ilbm" save "stream-$size.ppm" out.iff --multi)" "$(( 2 * rgb ))"
printf '%-44s %10s %12s\n' "save picture-$size.ppm --colors 16" \
  "$(peak "$ilbm" save "picture-$size.ppm" out.iff --colors 16)" "$rgb"
rm -f out.iff
"$ilbm" save "picture-$size.ppm" page-24.iff
"$ilbm" save "picture-$size-256.ppm" page-8.iff
for page in page-24.iff page-8.iff; do
  for out in out.pam out.png; do
    printf '%-44s %10s %12s\n' "load $page $out" "$(peak "$ilbm" load "$page" "$out")" "$rgb"
  done
done
for page in page-24.iff page-8.iff; do
  printf '%-44s %10s %12s\n' "save --from-page 1 $page" "$(peak "$ilbm" save --from-page 1 "$page" out.iff)" "$rgb"
done
# Seconds of one run, the best of 3.
best() {
  local best=
  for _ in 1 2 3; do
    local t
    t=$(/usr/bin/time -f %e "$@" 2>&1 >/dev/null | tail -1)
    if [ -z "$best" ] || awk "BEGIN { exit !($t < $best) }"; then best=$t; fi
  done
  echo "$best"
}
printf '\n%-44s %10s\n' run seconds
for input in "picture-$size.png" "picture-$size-256.png" "picture-$size.ppm"; do
  printf '%-44s %10s\n' "save $input" "$(best "$ilbm" save "$input" out.iff)"
done
for page in page-24.iff page-8.iff; do
  printf '%-44s %10s\n' "save --from-page 1 $page" "$(best "$ilbm" save --from-page 1 "$page" out.iff)"
done
rm -f out.iff out.pam out.png
