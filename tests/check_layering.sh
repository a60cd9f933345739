#!/usr/bin/env bash
# The include arrows of the layout run one way: filter/ -> Common/ -> host/. host/ includes
# only host/, Common/ only Common/ and host/, and the module (filter/, Common/) nothing of
# platform/, tests/ or examples/. Quoted includes are resolved as the compiler does: beside
# the including file first, then from the source root.
set -u
root=$1
cd "$root" || exit 1
allowed() {
  case $1 in
    host) echo "host" ;;
    Common) echo "Common host" ;;
    filter) echo "filter Common host" ;;
  esac
}
failures=0
checked=0
for file in host/* Common/* Common/kernels/* filter/*; do
  [ -f "$file" ] || continue
  folder=${file%%/*}
  dir=$(dirname "$file")
  while IFS= read -r name; do
    checked=$((checked + 1))
    if [ -e "$dir/$name" ]; then target=$(realpath -m --relative-to=. "$dir/$name")
    else target=$(realpath -m --relative-to=. "$name"); fi
    top=${target%%/*}
    [ "$top" = "$target" ] && top=.
    if ! grep -qw -- "$top" <<<"$(allowed "$folder")"; then
      echo "FAIL: $file includes \"$name\" ($target): $folder/ may include only $(allowed "$folder")"
      failures=$((failures + 1))
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done
[ "$checked" -gt 0 ] || { echo "FAIL: no includes found under $root"; exit 1; }
[ "$failures" -eq 0 ] || exit 1
echo "1 passed, 0 failed ($checked includes checked)"
