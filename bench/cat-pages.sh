#!/usr/bin/env bash
# Many pages in one file: CATs of 1000 and 5000 pages of 64 x 64 (16 colours, ByteRun1,
# about 2.4 KB a page: a frame of FFmpeg's test picture saved by ilbm itself), described by
# `ilbm info` (every page) and written out by `ilbm load --all`, natively and, where the
# win32 build is there, as ilbm.exe and the DLL under wine; then fltLoad of the last page in
# process (bench_module --walk), which walks every member, as the cost of a member walked.
# Outputs are checked before anything is timed: every page listed, pages written by --all
# equal to the same pages loaded alone, and the win32 build's output equal to the native's.
# Each figure is printed beside its target.
#   bench/cat-pages.sh [BUILD] [WIN32_BUILD]      REPS=3 SIZES="1000 5000" bench/cat-pages.sh
# SKIP_NATIVE=1 times the win32 build alone, SKIP_WINE=1 the native one alone.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/common.sh"   # target_line
build=$(cd "${1:-$root/build/default}" && pwd)
win32=${2:-$root/build/win32}
reps=${REPS:-3}
sizes=${SIZES:-"1000 5000"}
command -v ffmpeg >/dev/null || { echo "cat-pages: ffmpeg is missing (scripts/install-deps)" >&2; exit 1; }
ilbm=$build/bin/ilbm
have_wine=0
if [ "${SKIP_WINE:-0}" != 1 ] && [ -x "$win32/bin/ilbm.exe" ] && command -v wine >/dev/null; then have_wine=1; fi
work=$build/bench-cat-pages
mkdir -p "$work"
# A wine prefix of its own: a wine server shared with test suites makes every start slow.
export ILBM_WINEPREFIX=${ILBM_WINEPREFIX:-$work/wineprefix}
wine_run() { "$root/cmake/wine-run" "$@"; }
cd "$work"

# One page, then CATs of it: "CAT ", the size (4 + pages x page), "ILBM", the pages.
if [ ! -s page.iff ]; then
  ffmpeg -v error -y -f lavfi -i testsrc2=size=64x64:duration=0.04 -vf palettegen=max_colors=16 palette.png </dev/null
  ffmpeg -v error -y -f lavfi -i testsrc2=size=64x64:duration=0.04 -i palette.png -frames:v 1 -lavfi paletteuse \
    page.png </dev/null
  "$ilbm" -q save page.png page.iff
fi
be32() { printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($1 >> 24 & 255)) $(($1 >> 16 & 255)) $(($1 >> 8 & 255)) $(($1 & 255)))"; }
page_bytes=$(stat -c %s page.iff)
# A CAT of one page as well: its fltLoad is what a call costs besides its walk.
for n in 1 $sizes; do
  [ -s "cat-$n.iff" ] && [ "$(stat -c %s "cat-$n.iff")" -eq $((12 + n * page_bytes)) ] && continue
  { printf 'CAT '; be32 $((4 + n * page_bytes)); printf 'ILBM'; for ((i = 0; i < n; i++)); do cat page.iff; done; } \
    >"cat-$n.iff"
done

# Output to a file: wine writes to /dev/null a piece at a time, ten times slower than to a file.
seconds() { local t0 t1; t0=$(date +%s%N); "$@" >"$work/timed-output.txt"; t1=$(date +%s%N); echo "scale=3; ($t1 - $t0) / 1000000000" | bc; }
best_of() {
  local best='' t i
  for ((i = 0; i < reps; i++)); do
    t=$(seconds "$@")
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}
verdict() { [ "$(echo "$1 < $2" | bc)" = 1 ] && echo "met" || echo "NOT met"; }

# Correct before timed.
check() {
  local run=$1 name=$2 n=$3 out=$4
  $run info "cat-$n.iff" >"$out-info.txt"
  [ "$(wc -l <"$out-info.txt")" -eq "$n" ] && tail -1 "$out-info.txt" | grep -q "page=$n pages=$n " ||
    { echo "cat-pages: $name info of cat-$n.iff does not list $n pages" >&2; exit 1; }
  rm -rf "$out-pages" && mkdir -p "$out-pages"
  $run -q load "cat-$n.iff" "$out-pages/p%d.pam" --all
  [ "$(ls "$out-pages" | wc -l)" -eq "$n" ] || { echo "cat-pages: $name load --all wrote too few pages" >&2; exit 1; }
  for p in 1 $((n / 2)) "$n"; do
    $run -q load "cat-$n.iff" "$out-pages/alone.pam" --page "$p"
    cmp -s "$out-pages/alone.pam" "$out-pages/p$p.pam" ||
      { echo "cat-pages: $name page $p of --all differs from the page loaded alone" >&2; exit 1; }
  done
}
native() { "$ilbm" "$@"; }
windows() { wine_run "$win32/bin/ilbm.exe" "$@"; }
for n in $sizes; do
  check native native "$n" "native-$n"
  if [ $have_wine = 1 ]; then
    check windows win32 "$n" "win32-$n"
    # The Windows command ends its lines with CR LF.
    tr -d '\r' <"win32-$n-info.txt" | cmp -s "native-$n-info.txt" - ||
      { echo "cat-pages: win32 info differs from native" >&2; exit 1; }
    for p in 1 "$n"; do
      cmp -s "native-$n-pages/p$p.pam" "win32-$n-pages/p$p.pam" ||
        { echo "cat-pages: win32 page $p differs from native" >&2; exit 1; }
    done
  fi
done

# Targets: info walks the file once (under 1 s for 5000 pages); load --all one walk a page
# (1000 pages under 1.5 s, 5000 under 20 s); a member walked in at most 0.5 us natively,
# 1 us under wine.
info_target() { echo 1; }
load_target() { [ "$1" -le 1000 ] && echo 1.5 || echo 20; }
timed_load() { rm -rf "$2" && mkdir -p "$2" && $1 -q load "cat-$3.iff" "$2/p%d.pam" --all; }
report() {
  local run=$1 name=$2 n t label
  label=$([ "$name" = win32 ] && echo "win32 command under wine" || echo "$name")
  for n in $sizes; do
    t=$(best_of $run info "cat-$n.iff")
    printf '%-7s ilbm info, %5d pages:      %7.3f s   target < %s s: %s\n' "$name" "$n" "$t" "$(info_target)" \
      "$(verdict "$t" "$(info_target)")"
    target_line 1 "ilbm info, $n pages, $label" "$t" "<" "$(info_target)" s
  done
  for n in $sizes; do
    t=$(seconds timed_load "$run" "$name-timed" "$n")
    printf '%-7s ilbm load --all, %5d pages: %7.3f s   target < %s s: %s\n' "$name" "$n" "$t" "$(load_target "$n")" \
      "$(verdict "$t" "$(load_target "$n")")"
    target_line 1 "ilbm load --all, $n pages, $label" "$t" "<" "$(load_target "$n")" s
  done
  rm -rf "$name-timed"
}
[ "${SKIP_NATIVE:-0}" = 1 ] || report native native
[ $have_wine = 1 ] && report windows win32

# In process: fltLoad of the last page walks every member. The one-page CAT's line is the
# cost of a call besides the walk (opening and closing the file, choosing the kernels,
# decoding the page), which every figure over it includes.
# Each is timed over a fresh copy: after the runs above, the same walk over the same file
# read it from the page cache up to three times slower than over a copy just made (the
# cache's state, not the walk: docs/performance.md).
walk_files=()
for n in 1 $sizes; do
  cp "cat-$n.iff" "walk-$n.iff"
  walk_files+=("walk-$n.iff")
done
# walk NAME TARGET PROGRAM...: the table of bench_module --walk, and its lines for bench/targets.
walk() {
  local name=$1 target=$2 table
  shift 2
  table=$("$@" --walk 7 "${walk_files[@]}" | tr -d '\r')  # the Windows build ends its lines with CR LF
  echo "$table"
  while read -r file pages _ _ member _; do
    [ "$pages" -gt 1 ] || continue  # the one-page CAT: a call besides its walk, no target
    target_line 1 "a member walked (fltLoad of the last of $pages pages), $name" "$member" "<=" "$target" us
  done < <(tail -n +2 <<<"$table")
}
echo "native fltLoad of the last page (target per member <= 0.5 us; walk-1: a call besides its walk):"
walk native 0.5 "$build/bin/bench_module"
if [ $have_wine = 1 ]; then
  echo "win32 DLL under wine, fltLoad of the last page (target per member <= 1 us; walk-1: a call besides its walk):"
  walk "DLL under wine" 1 wine_run "$win32/bin/bench_module.exe"
fi
