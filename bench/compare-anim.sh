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

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
anim_bench anim

before_run() { rm -rf out && mkdir out; }

ilbm_all() { "$ilbm" load movie.anim --all out/f-%d.ppm; }
ffmpeg_all() { ffmpeg -v error -i movie.anim -fps_mode passthrough out/f-%d.ppm; }
ilbm_last() { "$ilbm" load movie.anim --page "$frames" out/last.ppm; }
# The loop --all avoids, over the first 60 frames: each load composes the frames before it.
cut=$((frames < 60 ? frames : 60))
ilbm_each() { for ((k = 1; k <= cut; k++)); do "$ilbm" load movie.anim --page $k out/f-$k.ppm; done; }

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
  "ilbm load --page $frames (frames 1-$frames composed)" "$t_last" "ilbm load --page 1..$cut, one run each" "$t_each"
