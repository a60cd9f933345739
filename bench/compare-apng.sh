#!/usr/bin/env bash
# Times `ilbm load --all OUT.apng` (every frame of an animation into one animated PNG) against
# FFmpeg's APNG of the same animation: 300 frames of 320 × 200 in 5 planes, operation-5 deltas
# (FFmpeg's testsrc2 picture in 32 colours, written by bench/make_anim). Wall times of whole
# runs, best of REPS, and the files' sizes; both animations must decode to FFmpeg's frames of
# the ANIM before their times mean anything.
#   bench/compare-apng.sh          REPS=5 FRAMES=600 bench/compare-apng.sh
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
anim_bench apng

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
