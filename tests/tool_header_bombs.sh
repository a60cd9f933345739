#!/usr/bin/env bash
# Small files whose headers declare huge pages (masked, VDAT, ACBM, PBM, 24 planes, HAM, and
# PNG and PNM input), through the win32 command under wine, within 256 MiB of address space
# more than the command needs to start: `info`, `load` to PAM and to PNG and
# `save --from-page` of each ILBM file, `save` of each PNG and PNM file. Each ends in a
# result or an error line naming the file (after any notes), never a crash, and leaves no
# temporary file. `save --from-page` holds a few rows of the page, not the page: its peak
# resident set stays within 32 MiB of a copy of a small page, and no run of it fails for
# want of memory.
# wine maps the whole of a Windows process's memory into the one Unix process, so the limit
# is the address-space limit of that process (ulimit -v), measured from the smallest under
# which a small load still runs; the peak resident set (GNU time) is shown beside each run.
# The native builds run the same table in test_tool_output (RLIMIT_AS of 256 MB).
#   tool_header_bombs.sh RUNNER ILBM WORK      (RUNNER: the wine runner)
set -euo pipefail
source "$(dirname "$0")/support/tool_runner.sh"
if [ -n "$runner" ]; then
  # A wine prefix of this test's own: the wine server that a run under the limit starts
  # inherits the limit, and in the shared prefix every other program of every build would
  # then depend on that server. Here it serves the limited run alone.
  export ILBM_WINEPREFIX="$work.wineprefix"
  run --version >/dev/null 2>&1 </dev/null
  trap 'WINEPREFIX="$ILBM_WINEPREFIX" wineserver -k 2>/dev/null || true' EXIT
fi

python3 - "$work" <<'PY'
import struct, sys, zlib
from iff_chunks import chunk, form, bmhd as any_bmhd, png_chunk
work = sys.argv[1]

def bmhd(w, h, planes, masking=0, compression=0):
    return any_bmhd(w, h, planes, masking, compression, page=(0, 0))

def cmap(entries):
    return chunk(b'CMAP', bytes((3 * i + c) & 0xFF for i in range(entries) for c in range(3)))

runs = b'\x81' * 64  # runs of zeros, far too few for the page
vdat = chunk(b'VDAT', struct.pack('>H', 4) + b'\x01\x00' + struct.pack('>HH', 0xFFFF, 0))

def ilbm(w, h, planes, masking, compression, with_cmap, ham, body):
    chunks = [bmhd(w, h, planes, masking, compression)]
    if with_cmap:
        chunks.append(cmap(1 << min(planes, 8)))
    if ham:
        chunks.append(chunk(b'CAMG', struct.pack('>I', 0x800)))
    return form(b'ILBM', chunks + [chunk(b'BODY', body)])

bombs = {
    'masked-64000.iff': ilbm(64000, 64000, 1, 1, 1, True, False, runs),
    'masked-16000.iff': ilbm(16000, 16000, 8, 1, 1, True, False, runs),
    'masked-unpacked.iff': ilbm(16000, 16000, 1, 1, 0, True, False, bytes(64)),
    'vdat-beyond.iff': ilbm(64000, 64000, 4, 0, 2, True, False, vdat),
    'vdat-within.iff': ilbm(64000, 33554, 1, 0, 2, True, False, vdat),
    'vdat-masked.iff': ilbm(16000, 16000, 1, 1, 2, True, False, vdat + vdat),
    'acbm.iff': form(b'ACBM', [bmhd(64000, 33554, 1, 1), cmap(2), chunk(b'ABIT', bytes(64))]),
    'pbm.iff': form(b'PBM ', [bmhd(64000, 64000, 8, 0, 1), cmap(256), chunk(b'BODY', runs)]),
    'deep.iff': ilbm(16384, 16384, 24, 0, 1, False, False, runs),
    'ham8.iff': ilbm(64000, 64000, 8, 0, 1, True, True, runs),
    'ham6-masked.iff': ilbm(64000, 64000, 6, 1, 1, True, True, runs),
}


def png(w, h, colour_type, depth=8):
    idat = zlib.compress(b'\0' * 64)
    return (b'\x89PNG\r\n\x1a\n' + png_chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, depth, colour_type, 0, 0, 0)) +
            png_chunk(b'IDAT', idat) + png_chunk(b'IEND', b''))

inputs = {
    'huge-rgb.png': png(65535, 65535, 2),
    'huge-rgba.png': png(16384, 16384, 6),
    'huge-palette.png': png(16000, 16000, 3),
    'huge.ppm': b'P6\n65535 65535\n255\n' + bytes(64),
    'huge.pam': b'P7\nWIDTH 16384\nHEIGHT 16384\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n' + bytes(64),
    'huge-plain.pgm': b'P2\n16384 16384\n255\n' + b'1 ' * 64,
    'huge-16bit.ppm': b'P6 16384 16384 65535\n' + bytes(64),
}
for name, data in list(bombs.items()) + list(inputs.items()):
    with open(work + '/' + name, 'wb') as f:
        f.write(data)
# A small valid page: what the command needs to run at all.
with open(work + '/small.iff', 'wb') as f:
    f.write(ilbm(16, 2, 1, 0, 0, True, False, bytes(8)))
PY

# The smallest address space (KiB) under which a small load to PNG runs, found by halving.
limit_ok() { (ulimit -v "$1"; run load "$(at small.iff)" "$(at small.png)" >/dev/null 2>&1 </dev/null); }
low=65536
high=4194304
limit_ok "$high" || { echo "the command does not run even under $high KiB" >&2; exit 1; }
while [ $((high - low)) -gt 8192 ]; do
  mid=$(((low + high) / 2))
  if limit_ok "$mid"; then high=$mid; else low=$mid; fi
done
limit=$((high + 256 * 1024))
echo "address space: $high KiB to run, $limit KiB allowed"
rm -f "$work/small.png"
# The peak resident set (MiB) of a copy of the small page: what save --from-page needs at any size.
command=("$ilbm" save --from-page 1 "$(at small.iff)" "$(at small-copy.iff)")
if [ -n "$runner" ]; then command=("$runner" "${command[@]}"); fi
/usr/bin/time -f '%M' -o "$work/rss.txt" "${command[@]}" >/dev/null 2>&1 </dev/null
copy_bound=$(( $(tail -1 "$work/rss.txt") / 1024 + 32 ))
echo "save --from-page of a small page: within $copy_bound MiB allowed for every page"
rm -f "$work/small-copy.iff"

failed=0
# Runs the command under the limit: success, or one error line naming the file with status 1.
check() {
  local name=$1 file=$2
  shift 2
  local status=0
  local command=("$ilbm" "$@")
  if [ -n "$runner" ]; then command=("$runner" "${command[@]}"); fi
  (ulimit -v "$limit"; exec /usr/bin/time -f '%M' -o "$work/rss.txt" "${command[@]}" \
     >"$work/out.txt" 2>"$work/err.txt" </dev/null) || status=$?
  tr -d '\r' <"$work/err.txt" >"$work/err-lines.txt"
  local rss
  rss=$(tail -1 "$work/rss.txt" 2>/dev/null || echo 0)
  if [ "$status" -eq 0 ]; then
    echo "$name: ok (peak $((rss / 1024)) MiB)"
  elif [ "$status" -eq 1 ] && ! grep -qv "^ilbm: " "$work/err-lines.txt" &&
       tail -1 "$work/err-lines.txt" | grep -q "^ilbm: .*$file: "; then
    # Notes may come before the error line (a mask plane that cannot be read).
    echo "$name: refused (peak $((rss / 1024)) MiB): $(tail -1 "$work/err-lines.txt")"
  else
    echo "$name: status $status: $(head -c 400 "$work/err-lines.txt")" >&2
    failed=1
  fi
  if [ "$1" = save ] && [ "$2" = --from-page ] &&
     { [ $((rss / 1024)) -gt "$copy_bound" ] || grep -q "not enough memory" "$work/err-lines.txt"; }; then
    echo "$name: the page was held (peak $((rss / 1024)) MiB): $(head -c 400 "$work/err-lines.txt")" >&2
    failed=1
  fi
  temporaries_left "$name"
  rm -f "$work"/out.pam "$work"/out.png "$work"/out.iff
}
for file in masked-64000.iff masked-16000.iff masked-unpacked.iff vdat-beyond.iff vdat-within.iff vdat-masked.iff \
            acbm.iff pbm.iff deep.iff ham8.iff ham6-masked.iff; do
  check "info $file" "$file" info "$(at "$file")"
  check "load $file to PAM" "$file" load "$(at "$file")" "$(at out.pam)"
  check "load $file to PNG" "$file" load "$(at "$file")" "$(at out.png)"
  check "save --from-page $file" "$file" save --from-page 1 "$(at "$file")" "$(at out.iff)"
done
for file in huge-rgb.png huge-rgba.png huge-palette.png huge.ppm huge.pam huge-plain.pgm huge-16bit.ppm; do
  check "save $file" "$file" save "$(at "$file")" "$(at out.iff)"
done
rm -rf "$work"
exit $failed
