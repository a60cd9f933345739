#!/usr/bin/env bash
# PNG per core: `ilbm load` to PNG beside FFmpeg's PNG on the 4096 x 4096 pages of
# bench/make-pages.sh (8 planes, 24 planes, HAM8), on one core (taskset: the command then
# compresses on one thread) and on CORES cores, best of REPS runs, with the file sizes.
# FFmpeg decodes HAM8 to other pixels than the module does (files of other sizes), so it is
# also timed writing PNG from the command's own pixels (a PAM of them).
#   bench/png-per-core.sh        REPS=5 CORE=3 CORES=0-7 bench/png-per-core.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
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

printf '%-10s %-8s %9s %11s %9s %11s %7s\n' page cores "ilbm s" "ilbm bytes" "ffmpeg s" "ffmpeg bytes" "speed"
for page in p8 p24 ham8; do
  in=$pages/4096-$page.iff
  "$ilbm" load "$in" own.pam
  for set in "$core" "$cores"; do
    label=$([ "$set" = "$core" ] && echo 1 || echo "$set")
    read -r ours oursBytes < <(best taskset -c "$set" "$ilbm" load "$in" out.png)
    read -r peer peerBytes < <(best taskset -c "$set" ffmpeg -v error -y -i "$in" out.png)
    printf '%-10s %-8s %9s %11s %9s %11s %6.2fx\n' "$page" "$label" "$(seconds "$ours")" "$oursBytes" \
      "$(seconds "$peer")" "$peerBytes" "$(echo "$peer / $ours" | bc -l)"
    if [ "$page" != p8 ]; then
      read -r peer peerBytes < <(best taskset -c "$set" ffmpeg -v error -y -i own.pam out.png)
      printf '%-10s %-8s %9s %11s %9s %11s %6.2fx\n' "$page, same pixels" "$label" "" "" "$(seconds "$peer")" \
        "$peerBytes" "$(echo "$peer / $ours" | bc -l)"
    fi
  done
  rm -f own.pam
done
