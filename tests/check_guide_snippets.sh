#!/usr/bin/env bash
# Every code block of the host guide is a region of the example host, quoted unchanged: the
# guide marks a block with <!-- example: NAME --> on the line before its opening fence, and
# the example holds the same lines between /* guide:NAME-begin */ and /* guide:NAME-end */.
set -u
guide=$1 example=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/guide" "$work/example"

# The regions of the example, one file each.
awk -v out="$work/example" '
  match($0, /\/\* guide:[a-z0-9-]+-begin \*\//) { name = substr($0, RSTART + 9, RLENGTH - 18); file = out "/" name; printf "" > file; next }
  match($0, /\/\* guide:[a-z0-9-]+-end \*\//) { close(file); file = ""; next }
  file != "" { print > file }
' "$example"

# The blocks of the guide; an unmarked block is an error of its own.
awk -v out="$work/guide" '
  /^<!-- example: [a-z0-9-]+ -->$/ { pending = $3; next }
  /^```/ && !inside {
    inside = 1
    if (pending == "") { printf "FAIL: unmarked code block at line %d of the guide\n", NR; bad = 1; file = "/dev/null" }
    else { file = out "/" pending; if (seen[pending]++) file = file "." seen[pending]; printf "" > file }
    pending = ""; next
  }
  /^```/ && inside { inside = 0; if (file != "/dev/null") close(file); next }
  inside { print > file }
  { pending = "" }
  END { exit bad }
' "$guide" || failed=1

blocks=0
for block in "$work"/guide/*; do
  [ -e "$block" ] || continue
  blocks=$((blocks + 1))
  name=$(basename "$block"); name=${name%%.*}
  if [ ! -f "$work/example/$name" ]; then
    echo "FAIL: the guide quotes region '$name', which the example does not mark"
    failed=1
  elif ! diff -u --label "example: $name" --label "guide: $name" "$work/example/$name" "$block"; then
    echo "FAIL: the guide's block '$name' differs from the example's region"
    failed=1
  fi
done
[ "$blocks" -gt 0 ] || { echo "FAIL: no code blocks in $guide"; exit 1; }
[ "${failed:-0}" = 0 ] || exit 1
echo "1 passed, 0 failed ($blocks blocks checked)"
