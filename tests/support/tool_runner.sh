# Sourced by the command's test scripts (tests/tool_*.sh RUNNER ILBM WORK): `runner` (the wine
# runner, or "" natively), `ilbm`, and a fresh folder `work`; `run` runs the command, `at`
# names a file of `work` as the command sees it, and PYTHONPATH finds iff_chunks.py.
runner=$1
ilbm=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
export PYTHONPATH="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)${PYTHONPATH:+:$PYTHONPATH}"
run() { if [ -n "$runner" ]; then "$runner" "$ilbm" "$@"; else "$ilbm" "$@"; fi; }
# Under wine the Unix root is drive Z: (and a leading slash would read as an option).
at() { if [ -n "$runner" ]; then echo "Z:$work/$1"; else echo "$work/$1"; fi; }
