#!/usr/bin/env bash
# Times the `ilbm` command against netpbm (ilbmtoppm, ppmtoilbm) and FFmpeg on the same
# large images: decoding files written by each writer, and encoding the same inputs.
# Wall times are whole process runs (start-up and image file I/O included), best of REPS,
# after the outputs are compared: every reader gives the pixels of the image each file was
# written from (HAM8, lossy, the same pixels in ilbm and netpbm; FFmpeg decodes it to others).
#   bench/compare-peers.sh            REPS=5 bench/compare-peers.sh
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
need_tools compare-peers ppmtoilbm ilbmtoppm pnmquant pnmtopng ffmpeg
sizes=${SIZES:-"2048 4096"}
# Only the default build is timed.
bench_start compare

# Each run writes to a fresh output name ($out), removed again after the run.
after_run() { rm -f "$out".*; }

# Peer time over ours; "n/a" where either side did not run.
ratio() {
  case "$1$2" in
    *n/a* | *fail*) echo n/a ;;
    *) awk -v ours="$1" -v peer="$2" 'BEGIN { if (ours > 0) printf "%.2f", peer / ours; else print "n/a" }' ;;
  esac
}

# The commands timed, each writing to "$out" with its own extension. ilbmtoppm and
# ppmtoilbm write to standard output, so each gets a wrapper.
ilbm_load() { "$ilbm" load "$1" "$out.ppm"; }
netpbm_load() { ilbmtoppm "$1" >"$out.ppm"; }
ffmpeg_load() { ffmpeg -v error -i "$1" -f rawvideo -pix_fmt rgb24 "$out.rgb"; }
ilbm_save() { "$ilbm" save "$1" "$out.iff"; }
# ppmtoilbm writes at most 5 planes unless told, and 24 planes past that.
netpbm_save8() { ppmtoilbm -maxplanes 8 "$1" >"$out.iff"; }
netpbm_save24() { ppmtoilbm -24force "$1" >"$out.iff"; }

# Test pictures: FFmpeg's testsrc2 has flat areas, gradients and sharp text, so ByteRun1
# meets long runs and literals both. The 256-colour copy feeds the 8-plane writers; its PNG
# is a palette PNG, which is what makes `ilbm save` write 8 planes.
for s in $sizes; do
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=${s}x${s}" -frames:v 1 "img$s.ppm"
  pnmquant 256 "img$s.ppm" >"img$s-q256.ppm" 2>/dev/null
  pnmtopng "img$s-q256.ppm" >"img$s-q256.png" 2>/dev/null
done

# Files from each writer, decoded by every reader below.
for s in $sizes; do
  ppmtoilbm -maxplanes 8 "img$s-q256.ppm" >"$s-p8-ppmtoilbm.iff" 2>/dev/null
  ppmtoilbm -24force "img$s.ppm" >"$s-p24-ppmtoilbm.iff" 2>/dev/null
  ppmtoilbm -ham8 "img$s.ppm" >"$s-ham8-ppmtoilbm.iff" 2>/dev/null
  "$ilbm" save "img$s-q256.png" "$s-p8-ilbm.iff"
  "$ilbm" save "img$s.ppm" "$s-p24-ilbm.iff"
done

# Each file must be the kind its name says, or the rows below compare unlike things.
for f in *.iff; do
  case $f in *-p8-*) want=8 ;; *) want=24 ;; esac
  "$ilbm" info "$f" | grep -q " bits=$want " || { echo "compare-peers: $f is not $want-bit:" >&2; "$ilbm" info "$f" >&2; exit 1; }
done

# decoded_right FILE [SOURCE]: ilbm and netpbm decode FILE to the same pixels, and those
# and FFmpeg's are SOURCE's where it is given.
decoded_right() {
  "$ilbm" -q load "$1" check-ilbm.ppm
  ilbmtoppm "$1" >check-netpbm.ppm 2>/dev/null
  same_pixels check-ilbm.ppm check-netpbm.ppm "$1, ilbm's and netpbm's decodes"
  if [ $# -gt 1 ]; then
    same_pixels check-ilbm.ppm "$2" "$1, ilbm's decode and the image it was written from"
    same_pixels "$1" "$2" "$1, FFmpeg's decode and the image it was written from"
  fi
  rm -f check-ilbm.ppm check-netpbm.ppm
}
for s in $sizes; do
  decoded_right "$s-p8-ppmtoilbm.iff" "img$s-q256.ppm"
  decoded_right "$s-p24-ppmtoilbm.iff" "img$s.ppm"
  decoded_right "$s-ham8-ppmtoilbm.iff"
  decoded_right "$s-p8-ilbm.iff" "img$s-q256.ppm"
  decoded_right "$s-p24-ilbm.iff" "img$s.ppm"
done

row() { printf '%-24s %-16s %9s %11s %9s %11s %11s\n' "$@"; }
row file operation "ilbm s" "netpbm s" "ffmpeg s" "netpbm/ilbm" "ffmpeg/ilbm"
row ---- --------- ------ -------- -------- ----------- -----------

for s in $sizes; do
  for f in "$s-p8-ppmtoilbm.iff" "$s-p24-ppmtoilbm.iff" "$s-ham8-ppmtoilbm.iff" "$s-p8-ilbm.iff" "$s-p24-ilbm.iff"; do
    ours=$(best_time ilbm_load "$f")
    netpbm=$(best_time netpbm_load "$f")
    ff=$(best_time ffmpeg_load "$f")
    row "$f" decode "$ours" "$netpbm" "$ff" "$(ratio "$ours" "$netpbm")" "$(ratio "$ours" "$ff")"
  done
done

# Encoding: FFmpeg has no ILBM writer, hence n/a. The 8-plane pair reads the same pixels,
# ours as a palette PNG (ppmtoilbm reads only PNM, ilbm needs a palette to keep 8 planes).
for s in $sizes; do
  ours=$(best_time ilbm_save "img$s-q256.png")
  netpbm=$(best_time netpbm_save8 "img$s-q256.ppm")
  row "img$s-q256" "encode 8-plane" "$ours" "$netpbm" n/a "$(ratio "$ours" "$netpbm")" n/a
  ours=$(best_time ilbm_save "img$s.ppm")
  netpbm=$(best_time netpbm_save24 "img$s.ppm")
  row "img$s.ppm" "encode 24-plane" "$ours" "$netpbm" n/a "$(ratio "$ours" "$netpbm")" n/a
done

echo "best of $reps runs each; ratio > 1: the peer is slower than ilbm"
if [ -s errors.log ]; then
  echo "tool errors (build/bench-compare/errors.log):"
  sort -u errors.log | head -5
fi
