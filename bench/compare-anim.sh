#!/usr/bin/env bash
# Times `ilbm load --all` of an animation against FFmpeg: 300 frames of 320 × 200 in 5 planes,
# operation-5 deltas (FFmpeg's testsrc2 picture in 32 colours, written by bench/make_anim).
# Both write every frame as a PPM file. Also times fltLoad of the last frame alone (frames 1 to
# 300 composed) and the per-page loop that --all avoids, on a cut of the frames. Wall times
# of whole runs, best of REPS. The frames go to SCRATCH (build/bench-anim by default): on a
# disk, ilbm's two fsyncs of every file it writes (the file, then its folder, so that a
# finished output survives a crash) take most of its time and FFmpeg makes none; on a tmpfs
# (SCRATCH=/dev/shm/bench-anim) the decoding and writing alone are timed.
#   bench/compare-anim.sh          REPS=5 FRAMES=600 SCRATCH=/dev/shm/anim bench/compare-anim.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
reps=${REPS:-3}
frames=${FRAMES:-300}
command -v ffmpeg >/dev/null || { echo "compare-anim: ffmpeg is missing (scripts/install-deps)" >&2; exit 1; }
[ -f build/default/build.ninja ] || cmake --preset default >/dev/null
cmake --build --preset default -j2 --target ilbm make_anim >/dev/null
ilbm=$root/build/default/bin/ilbm

scratch=${SCRATCH:-$root/build/bench-anim}
rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"
# One palette from the first second, then every frame through it.
ffmpeg -v error -f lavfi -i "testsrc2=size=320x200:rate=25:duration=1" -vf palettegen=max_colors=32 -y palette.png
ffmpeg -v error -f lavfi -i "testsrc2=size=320x200:rate=25" -i palette.png -frames:v "$frames" \
  -lavfi "paletteuse=dither=none" -pix_fmt pal8 -f rawvideo frames.pal8
"$root/build/default/bin/make_anim" movie.anim 320 200 5 <frames.pal8

best_time() {
  local best='' i t0 t1 ns
  for ((i = 0; i < reps; i++)); do
    rm -rf out && mkdir out
    t0=$(date +%s%N)
    "$@" >/dev/null 2>err.txt || { cat err.txt >&2; echo fail; return; }
    t1=$(date +%s%N)
    ns=$((t1 - t0))
    if [ -z "$best" ] || [ "$ns" -lt "$best" ]; then best=$ns; fi
  done
  awk -v ns="$best" 'BEGIN { printf "%.3f", ns / 1e9 }'
}

ilbm_all() { "$ilbm" load movie.anim --all out/f-%d.ppm; }
ffmpeg_all() { ffmpeg -v error -i movie.anim -fps_mode passthrough out/f-%d.ppm; }
ilbm_last() { "$ilbm" load movie.anim --page "$frames" out/last.ppm; }
# The loop --all avoids, over the first 60 frames: each load composes the frames before it.
ilbm_each() { for ((k = 1; k <= 60; k++)); do "$ilbm" load movie.anim --page $k out/f-$k.ppm; done; }

# The frames must be the same pictures before their times mean anything.
rm -rf out && mkdir out && ilbm_all >/dev/null
mkdir -p theirs && ffmpeg -v error -i movie.anim -fps_mode passthrough theirs/f-%d.ppm
same=yes
for ((k = 1; k <= frames; k++)); do cmp -s out/f-$k.ppm theirs/f-$k.ppm || { same="no (frame $k differs)"; break; }; done

t_ilbm=$(best_time ilbm_all)
t_ffmpeg=$(best_time ffmpeg_all)
t_last=$(best_time ilbm_last)
t_each=$(best_time ilbm_each)
printf '%s frames of 320 x 200 x 5 planes, operation 5, %s bytes; same frames as FFmpeg: %s\n' \
  "$frames" "$(stat -c %s movie.anim)" "$same"
printf '%-44s %8s s\n' "ilbm load --all (one pass)" "$t_ilbm" "ffmpeg -i movie.anim f-%d.ppm" "$t_ffmpeg" \
  "ilbm load --page $frames (frames 1-$frames composed)" "$t_last" "ilbm load --page 1..60, one run each" "$t_each"
