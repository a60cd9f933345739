#!/usr/bin/env bash
# Installs the build into a fresh prefix and runs the installed ilbm there: it must find its
# module and kernel in the installed tree alone, wherever that tree is moved, and the
# manual page must be in place.
set -euo pipefail
build=$1
prefix=$2
samples=$3

rm -rf "$prefix" "$prefix-moved"
cmake --install "$build" --prefix "$prefix" >/dev/null
unset ILBM_MODULE

for f in bin/ilbm share/man/man1/ilbm.1 share/bash-completion/completions/ilbm \
         share/zsh/site-functions/_ilbm share/fish/vendor_completions.d/ilbm.fish; do
  [ -e "$prefix/$f" ] || { echo "tool_install: $f not installed" >&2; exit 1; }
done
head -1 "$prefix/share/man/man1/ilbm.1" | grep -q '^\.TH ILBM 1 ' || { echo "tool_install: no man page header" >&2; exit 1; }
grep -q '^\.SH EXIT STATUS' "$prefix/share/man/man1/ilbm.1" || { echo "tool_install: man page lacks its sections" >&2; exit 1; }

# Moved elsewhere, the tree still works: nothing points back into the build folder.
mv "$prefix" "$prefix-moved"
ilbm=$prefix-moved/bin/ilbm
"$ilbm" --version | grep -q '^ilbm '
"$ilbm" info --all "$samples/pages.iff" | grep -q 'page=3 pages=3'
work=$prefix-moved/work
mkdir -p "$work"
printf 'P3 2 1 255 10 20 30 40 50 60\n' >"$work/in.ppm"
"$ilbm" save "$work/in.ppm" "$work/out.iff"
"$ilbm" load "$work/out.iff" "$work/back.pam"
tail -c 6 "$work/back.pam" | od -An -tu1 | tr -s ' ' | grep -q '^ 10 20 30 40 50 60$' || {
  echo "tool_install: the installed tool did not round-trip the image" >&2
  exit 1
}
rm -rf "$prefix-moved"
echo "installed tool works"
