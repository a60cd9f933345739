#!/usr/bin/env bash
# PNG per core: `ilbm load` to PNG beside FFmpeg's PNG on the 4096 x 4096 pages of
# bench/make-pages.sh (8 planes, 24 planes, HAM8, photo-like 24 planes, dithered 8 planes)
# and the corpus's HAM files where it is present (ILBM_CORPUS_DIR, ../shared/corpus), on one
# core (taskset: the command then compresses on one thread) and on CORES cores, best of REPS
# runs, with the file sizes. FFmpeg decodes HAM to other pixels than the module does (files
# of other sizes), so on true-colour pages it is also timed writing PNG from the command's
# own pixels (a PAM of them). Before anything is timed, the outputs are compared: the
# command's PNG holds its own pixels and is the same file on one core as on many, FFmpeg's
# PNG of the PAM holds the same pixels, and on the pages FFmpeg decodes as the command does
# (all but HAM) the two PNGs hold the same pixels.
#   bench/png-per-core.sh        REPS=5 CORE=3 CORES=0-7 PAGES="ham8 photo" bench/png-per-core.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/common.sh"   # target_line, same_pixels
cd "$root"
reps=${REPS:-3}
core=${CORE:-1}
cores=${CORES:-0-7}
[ -f build/default/build.ninja ] || cmake --preset default >/dev/null
cmake --build --preset default -j2 >/dev/null
ilbm=${ILBM:-$root/build/default/bin/ilbm}
for tool in ffmpeg taskset; do
  command -v "$tool" >/dev/null || { echo "png-per-core: $tool is missing (scripts/install-deps)" >&2; exit 1; }
done
pages=$(SIZES=4096 bench/make-pages.sh)
corpus=${ILBM_CORPUS_DIR:-$root/../shared/corpus}
scratch=$root/build/bench-png-per-core
mkdir -p "$scratch"
cd "$scratch"

# The best wall time of `reps` runs of a command writing out.png, and the file's size.
best() {
  local best=""
  for _ in $(seq "$reps"); do
    rm -f out.png
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    local t=$(( (end - start) / 1000 ))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best $(stat -c %s out.png)"
}
seconds() { printf '%d.%03d' $(( $1 / 1000000 )) $(( $1 / 1000 % 1000 )); }

# check PAGE IN: the outputs of the runs timed below, compared before they are timed.
check() {
  rm -f ours-1.png ours-n.png theirs.png theirs-own.png
  taskset -c "$core" "$ilbm" -q load "$2" ours-1.png
  taskset -c "$cores" "$ilbm" -q load "$2" ours-n.png
  cmp -s ours-1.png ours-n.png || { echo "png-per-core: $1: the PNG on one core differs from the PNG on $cores" >&2; exit 1; }
  same_pixels ours-1.png own.pam "$1, the command's PNG"
  ffmpeg -v error -y -i own.pam theirs-own.png
  same_pixels theirs-own.png own.pam "$1, FFmpeg's PNG of the command's pixels"
  if [[ "$1" != *ham* ]]; then
    ffmpeg -v error -y -i "$2" theirs.png
    same_pixels ours-1.png theirs.png "$1, the command's PNG beside FFmpeg's"
  fi
  rm -f ours-1.png ours-n.png theirs.png theirs-own.png
}
# targets PAGE CORES OURS OURS_BYTES PEER PEER_BYTES [SAME]: the lines of bench/targets: on
# one core no slower than FFmpeg for a file no larger, on many at least 3 times its speed.
targets() {
  local what="PNG of $1${7:+ ($7)}, " speed
  speed=$(echo "$5 / $3" | bc -l)
  if [ "$2" = 1 ]; then
    target_line 5 "${what}one core: FFmpeg's time / ours" "$(printf '%.2f' "$speed")" ">=" 1 x
    target_line 5 "${what}one core: our bytes / FFmpeg's" "$(printf '%.3f' "$(echo "$4 / $6" | bc -l)")" "<=" 1 x
  else
    target_line 5 "${what}cores $2: FFmpeg's time / ours" "$(printf '%.2f' "$speed")" ">=" 3 x
  fi
}

printf '%-18s %-8s %9s %11s %9s %11s %7s\n' page cores "ilbm s" "ilbm bytes" "ffmpeg s" "ffmpeg bytes" "speed"
inputs=()
for page in ${PAGES:-p8 p24 ham8 photo dither}; do inputs+=("$pages/4096-$page.iff"); done
for name in zigimg/sample-ham zigimg/sample-ham8 serenity/ham6; do
  [ -f "$corpus/$name.iff" ] && inputs+=("$corpus/$name.iff")
done
for in in "${inputs[@]}"; do
  page=$(basename "$in" .iff)
  "$ilbm" -q load "$in" own.pam
  check "$page" "$in"
  for set in "$core" "$cores"; do
    label=$([ "$set" = "$core" ] && echo 1 || echo "$set")
    read -r ours oursBytes < <(best taskset -c "$set" "$ilbm" load "$in" out.png)
    read -r peer peerBytes < <(best taskset -c "$set" ffmpeg -v error -y -i "$in" out.png)
    printf '%-18s %-8s %9s %11s %9s %11s %6.2fx\n' "$page" "$label" "$(seconds "$ours")" "$oursBytes" \
      "$(seconds "$peer")" "$peerBytes" "$(echo "$peer / $ours" | bc -l)"
    targets "$page" "$label" "$ours" "$oursBytes" "$peer" "$peerBytes"
    if [[ "$page" != *p8 && "$page" != *dither ]]; then
      read -r peer peerBytes < <(best taskset -c "$set" ffmpeg -v error -y -i own.pam out.png)
      printf '%-18s %-8s %9s %11s %9s %11s %6.2fx\n' "$page, same pixels" "$label" "" "" "$(seconds "$peer")" \
        "$peerBytes" "$(echo "$peer / $ours" | bc -l)"
      targets "$page" "$label" "$ours" "$oursBytes" "$peer" "$peerBytes" "FFmpeg from our pixels"
    fi
  done
  rm -f own.pam
done
