#!/usr/bin/env bash
# What the temporary copy of a multi-page edit costs: inserting a small page at the front of,
# and deleting the first page of, a 50 MB and a 500 MB file, edited as a copy (the default:
# copy_file_range, or a clone where the file system offers one), as a copy by plain reads
# and writes (ILBM_COPY_METHOD=read-write), and in place (--in-place). Best of REPS runs,
# each on a fresh copy of the file (not timed); the copies include flushing the new file and
# its folder to disk, which the in-place edit does not do.
#   bench/edit-copy-cost.sh             REPS=5 SIZES="50" bench/edit-copy-cost.sh
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
sizes=${SIZES:-"50 500"}
bench_start edit-copy

# Pages of 1024 x 1024 at 24 planes, unpacked (3 MB each), gathered into one CAT by
# appending with --in-place (no copy per page while the file is built).
ffmpeg -v error -y -f lavfi -i "testsrc2=size=1024x1024" -frames:v 1 page.ppm
ffmpeg -v error -y -f lavfi -i "testsrc2=size=64x48" -frames:v 1 small.ppm
for mb in $sizes; do
  pages=$(( (mb * 1000000 + 3145727) / 3145776 ))
  for ((i = 0; i < pages; i++)); do "$ilbm" save page.ppm "f$mb.iff" --multi --unpacked --in-place; done
done

best_ms() {
  local best='' i t0 t1
  for ((i = 0; i < reps; i++)); do
    cp "$1" work.iff
    sync
    t0=$(date +%s%N)
    env "${@:2}" >/dev/null
    t1=$(date +%s%N)
    if [ -z "$best" ] || [ $((t1 - t0)) -lt "$best" ]; then best=$((t1 - t0)); fi
  done
  echo $((best / 1000000))
}

printf '%-8s %-7s %10s %12s %12s %10s %10s\n' file edit "in place" "copy (kernel)" "copy (r/w)" "kernel/in" "r/w/in"
for mb in $sizes; do
  f=f$mb.iff
  for edit in insert delete; do
    if [ $edit = insert ]; then cmd=("$ilbm" save small.ppm work.iff --insert --page 1); else cmd=("$ilbm" delete work.iff --page 1); fi
    inplace=$(best_ms "$f" "${cmd[@]}" --in-place)
    kernel=$(best_ms "$f" "${cmd[@]}")
    rw=$(best_ms "$f" ILBM_COPY_METHOD=read-write "${cmd[@]}")
    printf '%-8s %-7s %8s ms %9s ms %9s ms %10s %10s\n' "$(stat -c %s "$f" | awk '{printf "%.0f MB", $1 / 1e6}')" $edit "$inplace" "$kernel" "$rw" \
      "$(awk -v a="$kernel" -v b="$inplace" 'BEGIN { printf "%.2f", a / b }')" "$(awk -v a="$rw" -v b="$inplace" 'BEGIN { printf "%.2f", a / b }')"
  done
done
rm -f work.iff
