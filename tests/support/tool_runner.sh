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
# temporaries_left NAME: where a temporary file of the command is left in work, says so for
# the run NAME and sets failed=1.
temporaries_left() {
  if ls -a "$work" | grep -q '\.ilbm-'; then
    echo "$1: a temporary file was left: $(ls -a "$work" | grep '\.ilbm-')" >&2
    failed=1
  fi
}
