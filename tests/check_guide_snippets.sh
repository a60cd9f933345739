#!/usr/bin/env bash
# The host guide against the sources it quotes:
# - every code block is a region of one of the example programs, quoted unchanged: the guide
#   marks a block with <!-- example: NAME --> on the line before its opening fence, and an
#   example holds the same lines between /* guide:NAME-begin */ and /* guide:NAME-end */;
#   or a block marked <!-- quoted: PATH --> holds lines of that file of the source tree
#   (a declaration of a header), each as it stands there;
# - every record table marked <!-- layout: RECORD --> gives, row by row, the 32-bit and the
#   64-bit offset of a field ("| 0x0C | 0x0C | `Width` | ..."), and together the tables give
#   exactly the offsets of the layout list the header test holds the headers to.
#   check_guide_snippets.sh GUIDE LAYOUT EXAMPLE...
set -u
guide=$1 layout=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/guide" "$work/example"

# The regions of the examples, one file each.
for example in "$@"; do
  awk -v out="$work/example" '
    match($0, /\/\* guide:[a-z0-9-]+-begin \*\//) { name = substr($0, RSTART + 9, RLENGTH - 18); file = out "/" name; printf "" > file; next }
    match($0, /\/\* guide:[a-z0-9-]+-end \*\//) { close(file); file = ""; next }
    file != "" { print > file }
  ' "$example"
done

# The blocks of the guide; an unmarked block is an error of its own. Quoted lines go to
# quoted.txt as "PATH<tab>LINE".
awk -v out="$work/guide" -v quoted="$work/quoted.txt" '
  /^<!-- example: [a-z0-9-]+ -->$/ { pending = $3; next }
  /^<!-- quoted: [A-Za-z0-9_.\/-]+ -->$/ { source = $3; next }
  /^```/ && !inside && source != "" { inside = 1; file = "/dev/null"; next }
  /^```/ && inside && source != "" { inside = 0; source = ""; next }
  inside && source != "" { print source "\t" $0 > quoted; next }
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
    echo "FAIL: the guide quotes region '$name', which no example marks"
    failed=1
  elif ! diff -u --label "example: $name" --label "guide: $name" "$work/example/$name" "$block"; then
    echo "FAIL: the guide's block '$name' differs from the example's region"
    failed=1
  fi
done
[ "$blocks" -gt 0 ] || { echo "FAIL: no code blocks in $guide"; exit 1; }
tree=$(cd "$(dirname "$guide")/.." && pwd)
if [ -f "$work/quoted.txt" ]; then
  while IFS=$'\t' read -r source line; do
    blocks=$((blocks + 1))
    grep -qxF -- "$line" "$tree/$source" || { echo "FAIL: the guide quotes '$line', which $source does not hold"; failed=1; }
  done < "$work/quoted.txt"
fi
for region in "$work"/example/*; do
  [ -e "$region" ] || continue
  name=$(basename "$region")
  [ -e "$work/guide/$name" ] || { echo "FAIL: the examples mark region '$name', which the guide does not quote"; failed=1; }
done

# Offsets: "RECORD FIELD OFFSET32 OFFSET64" in decimal, sorted, from the layout list and from
# the guide's marked tables.
# A number as C writes it (0x1C or 28), in decimal; plain awk has no hex.
hex='function num(s,  i, v, d) { s = tolower(s); if (s !~ /^0x/) return s + 0; v = 0
  for (i = 3; i <= length(s); ++i) { d = index("0123456789abcdef", substr(s, i, 1)) - 1; v = v * 16 + d }
  return v }'
awk "$hex"'
  match($0, /^HOST_FIELD\(/) {
    line = substr($0, RLENGTH + 1); sub(/\).*/, "", line); gsub(/ /, "", line)
    split(line, f, ","); printf "%s %s %d %d\n", f[1], f[2], num(f[3]), num(f[4])
  }
' "$layout" | sort > "$work/layout.txt"
awk "$hex"'
  /^<!-- layout: [A-Za-z]+ -->$/ { record = $3; intable = 0; next }
  record != "" && /^\|/ { intable = 1 }
  record != "" && intable && /^\| *0x[0-9A-Fa-f]+ *\| *0x[0-9A-Fa-f]+ *\|/ {
    split($0, cell, "|"); field = cell[4]; gsub(/[ `]/, "", field)
    gsub(/ /, "", cell[2]); gsub(/ /, "", cell[3])
    printf "%s %s %d %d\n", record, field, num(cell[2]), num(cell[3]); next
  }
  record != "" && intable && !/^\|/ { record = ""; intable = 0 }
' "$guide" | sort > "$work/guide.txt"
if [ ! -s "$work/guide.txt" ]; then
  echo "FAIL: no marked record tables in $guide"; failed=1
elif ! diff -u --label "layout list" --label "guide tables" "$work/layout.txt" "$work/guide.txt"; then
  echo "FAIL: the guide's record offsets differ from the layout list (RECORD FIELD OFFSET32 OFFSET64, decimal)"
  failed=1
fi

[ "${failed:-0}" = 0 ] || exit 1
echo "1 passed, 0 failed ($blocks blocks, $(wc -l < "$work/guide.txt") offsets checked)"
