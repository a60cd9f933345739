#!/usr/bin/env bash
# Times `ilbm load --all OUT.apng` (every frame of an animation into one animated PNG) against
# FFmpeg's APNG of the same animation: 300 frames of 320 × 200 in 5 planes, operation-5 deltas
# (FFmpeg's testsrc2 picture in 32 colours, written by bench/make_anim). Wall times of whole
# runs, best of REPS, and the files' sizes; both animations must decode to FFmpeg's frames of
# the ANIM before their times mean anything.
#   bench/compare-apng.sh          REPS=5 FRAMES=600 bench/compare-apng.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
reps=${REPS:-3}
frames=${FRAMES:-300}
command -v ffmpeg >/dev/null || { echo "compare-apng: ffmpeg is missing (scripts/install-deps)" >&2; exit 1; }
[ -f build/default/build.ninja ] || cmake --preset default >/dev/null
cmake --build --preset default -j2 --target ilbm make_anim >/dev/null
ilbm=$root/build/default/bin/ilbm

scratch=${SCRATCH:-$root/build/bench-apng}
rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"
ffmpeg -v error -f lavfi -i "testsrc2=size=320x200:rate=25:duration=1" -vf palettegen=max_colors=32 -y palette.png
ffmpeg -v error -f lavfi -i "testsrc2=size=320x200:rate=25" -i palette.png -frames:v "$frames" \
  -lavfi "paletteuse=dither=none" -pix_fmt pal8 -f rawvideo frames.pal8
"$root/build/default/bin/make_anim" movie.anim 320 200 5 <frames.pal8

best_time() {
  local best='' i t0 t1 ns
  for ((i = 0; i < reps; i++)); do
    t0=$(date +%s%N)
    "$@" >/dev/null 2>err.txt || { cat err.txt >&2; echo fail; return; }
    t1=$(date +%s%N)
    ns=$((t1 - t0))
    if [ -z "$best" ] || [ "$ns" -lt "$best" ]; then best=$ns; fi
  done
  awk -v ns="$best" 'BEGIN { printf "%.3f", ns / 1e9 }'
}

ilbm_apng() { "$ilbm" load movie.anim --all ours.apng; }
ffmpeg_apng() { ffmpeg -v error -y -i movie.anim -f apng -plays 0 theirs.apng; }
decoded() { ffmpeg -v error -f "$2" -i "$1" -fps_mode passthrough -f rawvideo -pix_fmt rgb24 - | md5sum; }

ilbm_apng && ffmpeg_apng
want=$(decoded movie.anim iff)
same_ours=$([ "$(decoded ours.apng apng)" = "$want" ] && echo yes || echo no)
same_theirs=$([ "$(decoded theirs.apng apng)" = "$want" ] && echo yes || echo no)

t_ilbm=$(best_time ilbm_apng)
t_ffmpeg=$(best_time ffmpeg_apng)
printf '%s frames of 320 x 200 x 5 planes, operation 5, %s bytes\n' "$frames" "$(stat -c %s movie.anim)"
printf '%-40s %8s s %10s bytes  frames as FFmpeg decodes the ANIM: %s\n' \
  "ilbm load --all ours.apng" "$t_ilbm" "$(stat -c %s ours.apng)" "$same_ours" \
  "ffmpeg -i movie.anim -f apng theirs.apng" "$t_ffmpeg" "$(stat -c %s theirs.apng)" "$same_theirs"
