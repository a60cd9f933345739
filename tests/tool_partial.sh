#!/usr/bin/env bash
# ilbm load --partial through the command of the win32 build under wine (the native builds
# run test_tool_output's table): pages of every body form (ILBM packed and unpacked, 24
# planes, PBM, a masked page) cut to 60 % of their bytes, and the same with the FORM size
# made to fit, loaded to PAM and PNG. Each load without --partial writes nothing; with it,
# the file is written, the last line says at which row the data ended, the status is 1, the
# rows before that row are those of the whole page and the rows behind it one colour (clear
# in the masked page's PAM), and no temporary file is left.
#   tool_partial.sh RUNNER ILBM WORK      (RUNNER: the wine runner, or "" natively)
set -euo pipefail
source "$(dirname "$0")/support/tool_runner.sh"

python3 - "$work" <<'PY'
import struct, sys
from iff_chunks import chunk, form, bmhd
work = sys.argv[1]

def cmap(entries):
    return chunk(b'CMAP', bytes((37 * i + 11 * c) & 0xFF for i in range(entries) for c in range(3)))

# Colour images for the command to save: 32 colours, and noise for 24 planes.
def ppm(name, w, h, pixel):
    with open(work + '/' + name, 'wb') as f:
        f.write(b'P6\n%d %d\n255\n' % (w, h) + bytes(c for y in range(h) for x in range(w) for c in pixel(x, y)))
ppm('few.ppm', 37, 23, lambda x, y: ((x * 8 + y) % 32 * 8, (x + y) % 32 * 8, y * 10))
ppm('many.ppm', 29, 17, lambda x, y: ((x * 37 + y * 11) & 255, (x * 13 + y * 71) & 255, (x * y * 5) & 255))

pbm = form(b'PBM ', [bmhd(64, 40, 8), cmap(256), chunk(b'BODY', bytes((i * 7 + i // 64) & 255 for i in range(64 * 40)))])
rows = b''.join(bytes((17 * y + 5 * p + b) & 255 if p < 4 else 0xAA for p in range(5) for b in range(4)) for y in range(9))
masked = form(b'ILBM', [bmhd(21, 9, 4, 1), cmap(16), chunk(b'BODY', rows)])
open(work + '/pbm.iff', 'wb').write(pbm)
open(work + '/masked.iff', 'wb').write(masked)
PY

run save "$(at few.ppm)" "$(at packed.iff)" </dev/null 2>/dev/null
run save --unpacked "$(at few.ppm)" "$(at unpacked.iff)" </dev/null 2>/dev/null
run save --24 "$(at many.ppm)" "$(at deep.iff)" </dev/null 2>/dev/null

# The rows of a PAM: its samples after ENDHDR, its width, height and depth.
compare() {
  python3 - "$@" <<'PY'
import sys
def pam(path):
    data = open(path, 'rb').read()
    end = data.index(b'ENDHDR\n') + 7
    head = dict(l.split(b' ', 1) for l in data[:end].split(b'\n')[1:] if b' ' in l)
    return int(head[b'WIDTH']), int(head[b'HEIGHT']), int(head[b'DEPTH']), data[end:]
w, h, d, whole = pam(sys.argv[1])
w2, h2, d2, cut = pam(sys.argv[2])
row = int(sys.argv[3])
assert (w, h, d) == (w2, h2, d2), (w, h, d, w2, h2, d2)
assert 1 < row <= h, row
kept = (row - 1) * w * d
assert cut[:kept] == whole[:kept], 'the rows before the end differ'
rest = cut[kept:]
fill = rest[:d]
assert rest == fill * (len(rest) // d), 'the rows behind the end are not one colour'
if d == 4:
    assert fill[3] == 0, 'the rows behind the end of a masked page are not clear'
PY
}

failed=0
for page in packed unpacked deep pbm masked; do
  for mend in cut short; do
    python3 - "$work/$page.iff" "$work/broken.iff" "$mend" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
part = bytearray(data[:len(data) * 6 // 10])
if sys.argv[3] == 'short':
    part[4:8] = struct.pack('>I', len(part) - 8)
open(sys.argv[2], 'wb').write(part)
PY
    run load "$(at "$page.iff")" "$(at whole.pam)" </dev/null
    for out in out.pam out.png; do
      name="$page ($mend) to ${out#out.}"
      status=0
      run load "$(at broken.iff)" "$(at "$out")" </dev/null >/dev/null 2>&1 || status=$?
      if [ "$status" -ne 1 ] || [ -e "$work/$out" ]; then
        echo "$name: without --partial, status $status and $(ls "$work/$out" 2>/dev/null || echo nothing) written" >&2
        failed=1
      fi
      status=0
      run load --partial "$(at broken.iff)" "$(at "$out")" </dev/null >/dev/null 2>"$work/err.txt" || status=$?
      line=$(tr -d '\r' <"$work/err.txt" | tail -1)
      row=$(echo "$line" | sed -n "s/^ilbm: .*broken.iff: the page's data ends at row \([0-9]*\) of .*/\1/p")
      if [ "$status" -ne 1 ] || [ -z "$row" ] || [ ! -s "$work/$out" ]; then
        echo "$name: status $status, the command said: [$(tr -d '\r' <"$work/err.txt")]" >&2
        failed=1
      elif [ "$out" = out.pam ] && ! compare "$work/whole.pam" "$work/out.pam" "$row"; then
        echo "$name: the rows written are wrong" >&2
        failed=1
      else
        echo "$name: $line"
      fi
      temporaries_left "$name"
      rm -f "$work/$out"
    done
  done
done
rm -rf "$work"
exit $failed
