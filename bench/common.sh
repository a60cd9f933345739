# Shared by the timing scripts (sourced, not run): the default build, a fresh scratch folder
# and best-of timing of whole runs.

# bench_start NAME [TARGET...]: root (the source tree), reps (REPS, 3), ilbm (ILBM, or the
# default build's command, built first with TARGET... or everything) and a fresh scratch
# folder (SCRATCH, or build/bench-NAME), which becomes the working folder.
bench_start() {
  local name=$1
  shift
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  cd "$root"
  reps=${REPS:-3}
  [ -f build/default/build.ninja ] || cmake --preset default >/dev/null
  if [ $# -gt 0 ]; then
    cmake --build --preset default -j2 --target "$@" >/dev/null
  else
    cmake --build --preset default -j2 >/dev/null
  fi
  ilbm=${ILBM:-$root/build/default/bin/ilbm}
  scratch=${SCRATCH:-$root/build/bench-$name}
  rm -rf "$scratch"
  mkdir -p "$scratch"
  cd "$scratch"
}

# need_tools SCRIPT TOOL...: stops with a line naming the first TOOL not installed.
need_tools() {
  local script=$1 tool
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$script: $tool is missing (scripts/install-deps)" >&2; exit 1; }
  done
}

# best_time COMMAND...: the best wall time in seconds of reps runs of a command or shell
# function, or "fail" at the first run that fails (its standard error shown and kept in
# errors.log). Each run may name a fresh output by $out (out-1, out-2, ...; cutting an old
# output short costs 20-50 ms on some file systems) or $run (0 to reps-1). A script's own
# before_run and after_run functions, where defined, run around each run, outside the time.
# Best, not mean: on a shared machine other load only ever adds time.
runs=0
best_time() {
  local best='' i t0 t1 ns
  for ((i = 0; i < reps; i++)); do
    runs=$((runs + 1))
    run=$i
    out=out-$runs
    if declare -F before_run >/dev/null; then before_run; fi
    t0=$(date +%s%N)
    if ! "$@" >/dev/null 2>stderr.txt; then
      tee -a errors.log <stderr.txt >&2
      if declare -F after_run >/dev/null; then after_run; fi
      echo fail
      return
    fi
    t1=$(date +%s%N)
    if declare -F after_run >/dev/null; then after_run; fi
    ns=$((t1 - t0))
    if [ -z "$best" ] || [ "$ns" -lt "$best" ]; then best=$ns; fi
  done
  awk -v ns="$best" 'BEGIN { printf "%.3f", ns / 1e9 }'
}

# anim_bench NAME: bench_start for a script timing the ANIM of anim_movie (frames: FRAMES, or 300).
anim_bench() {
  need_tools "compare-$1" ffmpeg
  frames=${FRAMES:-300}
  bench_start "$1" ilbm make_anim
  anim_movie "$frames"
}

# anim_movie FRAMES: movie.anim, FRAMES frames of 320 x 200 in 5 planes as operation-5 deltas
# (FFmpeg's testsrc2 picture through one 32-colour palette from its first second, written
# by make_anim).
anim_movie() {
  ffmpeg -v error -f lavfi -i "testsrc2=size=320x200:rate=25:duration=1" -vf palettegen=max_colors=32 -y palette.png
  ffmpeg -v error -f lavfi -i "testsrc2=size=320x200:rate=25" -i palette.png -frames:v "$1" \
    -lavfi "paletteuse=dither=none" -pix_fmt pal8 -f rawvideo frames.pal8
  "$root/build/default/bin/make_anim" movie.anim 320 200 5 <frames.pal8
}

# target_line ITEM WHAT FIGURE OP TARGET UNIT: where BENCH_TARGETS names a file, adds one
# tab-separated line to it for bench/targets' table: the numbered target ITEM, what was
# measured, its FIGURE and the target it meets when "FIGURE OP TARGET" holds (OP one of <,
# <=, >=), in UNIT. Without BENCH_TARGETS it does nothing, so a script run alone prints
# only what it always printed.
target_line() {
  [ -n "${BENCH_TARGETS:-}" ] || return 0
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$@" >>"$BENCH_TARGETS"
}

# pixels IMAGE: a digest of an image's pixels as FFmpeg decodes it to RGB (any file FFmpeg
# reads whose pixels it decodes as the command does: PNG, PAM, PNM, and ILBM but HAM).
pixels() { ffmpeg -v error -i "$1" -f rawvideo -pix_fmt rgb24 - | md5sum; }

# same_pixels A B WHAT: stops the script, naming WHAT, unless images A and B hold the same
# pixels. For outputs compared before their times count.
same_pixels() {
  [ "$(pixels "$1")" = "$(pixels "$2")" ] || { echo "$(basename "$0"): $3: $1 and $2 hold other pixels" >&2; exit 1; }
}
