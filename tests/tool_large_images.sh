#!/usr/bin/env bash
# Large valid images through the ilbm command of any build (the win32 one under wine): a
# 16000 x 10000 one-plane ACBM page and a 16384 x 16384 24-plane page loaded to PNG row by
# row, and a 16384 x 16384 colour PNG saved. Each either succeeds or fails with one line
# naming the file and exit status 1, and no temporary file is left beside the output.
#   tool_large_images.sh RUNNER ILBM WORK      (RUNNER: the wine runner, or "" natively)
set -euo pipefail
source "$(dirname "$0")/support/tool_runner.sh"

python3 - "$work" <<'PY'
import struct, sys, zlib
from iff_chunks import chunk, form, bmhd as any_bmhd, png_chunk
work = sys.argv[1]

def bmhd(w, h, planes, compression):
    return any_bmhd(w, h, planes, compression=compression, aspect=(10, 11))

grey = chunk(b'CMAP', bytes([0, 0, 0, 255, 255, 255]))
# 16000 x 10000, one plane, contiguous (ACBM): a stripe every 16 pixels.
w, h = 16000, 10000
plane = (b'\xff\x00' * (w // 16)) * h
with open(work + '/acbm.iff', 'wb') as f:
    f.write(form(b'ACBM', [bmhd(w, h, 1, 0), grey, chunk(b'ABIT', plane)]))

# 16384 x 16384, 24 planes, ByteRun1: every plane row one run of a value per plane.
w = h = 16384
row = b''.join((b'\x81' + bytes([0xff if p % 3 else 0])) * (w // 8 // 128) for p in range(24))
with open(work + '/deep.iff', 'wb') as f:
    body = row * h
    f.write(form(b'ILBM', [bmhd(w, h, 24, 1), chunk(b'BODY', body)]))

# 16384 x 16384 RGB PNG of one colour.
raw = zlib.compressobj(9)
line = b'\x00' + b'\x20\x40\x60' * w
idat = b''.join(raw.compress(line) for _ in range(h)) + raw.flush()
with open(work + '/big.png', 'wb') as f:
    f.write(b'\x89PNG\r\n\x1a\n' + png_chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) +
            png_chunk(b'IDAT', idat) + png_chunk(b'IEND', b''))
PY

failed=0
# Runs the command; success, or one error line naming the file with status 1.
check() {
  local name=$1 file=$2
  shift 2
  local status=0
  run "$@" >"$work/out.txt" 2>"$work/err.txt" </dev/null || status=$?
  tr -d '\r' <"$work/err.txt" >"$work/err-lines.txt"
  if [ "$status" -eq 0 ]; then
    echo "$name: ok"
  elif [ "$status" -eq 1 ] && [ "$(wc -l <"$work/err-lines.txt")" -eq 1 ] &&
       grep -q "^ilbm: .*$file: " "$work/err-lines.txt"; then
    echo "$name: refused: $(cat "$work/err-lines.txt")"
  else
    echo "$name: status $status: $(head -c 400 "$work/err-lines.txt")" >&2
    failed=1
  fi
  temporaries_left "$name"
  rm -f "$work"/out.* "$work"/back.*
}

check "ACBM to PNG" acbm.iff load "$(at acbm.iff)" "$(at out.png)"
check "24 planes to PNG" deep.iff load "$(at deep.iff)" "$(at out.png)"
check "PNG saved" big.png save "$(at big.png)" "$(at out.iff)"
# The PNG rows of a successful load are checked where a PNG reader is at hand.
if command -v python3 >/dev/null; then
  run load "$(at acbm.iff)" "$(at back.png)" </dev/null
  python3 - "$work/back.png" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
at, idat, ihdr = 8, b'', None
while at < len(data):
    n, = struct.unpack('>I', data[at:at + 4]); kind = data[at + 4:at + 8]; body = data[at + 8:at + 8 + n]
    assert zlib.crc32(kind + body) == struct.unpack('>I', data[at + 8 + n:at + 12 + n])[0], kind
    if kind == b'IHDR': ihdr = struct.unpack('>IIBBBBB', body)
    if kind == b'IDAT': idat += body
    at += 12 + n
assert ihdr[:4] == (16000, 10000, 1, 3), ihdr
rows = zlib.decompress(idat)
stride = 1 + 2000
assert len(rows) == stride * 10000
first = rows[:stride]
assert first[0] == 0 and first[1:] == b'\xff\x00' * 1000, first[:8]
assert rows == first * 10000
PY
  echo "ACBM PNG: pixels as written"
  rm -f "$work/back.png"
fi
rm -f "$work"/*.iff "$work"/*.png
exit $failed
