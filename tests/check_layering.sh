#!/usr/bin/env bash
# The include arrows of the layout run one way. Each folder may include the folders (or,
# where named, the single files) listed for it below, and nothing else:
#   host/                 host/ only
#   Common/               Common/, host/
#   filter/               filter/, Common/, host/
#   platform/tesskern/    itself, host/ (the stand-in kernel knows nothing of the module)
#   platform/imageio/     itself, host/
#   platform/ilbm/        itself, platform/imageio/, host/, and of the module's code only the
#                         narrow interface Common/iff_format.h, Common/page_rules.h,
#                         filter/mask_rows.h, filter/page_info.h and filter/anim_rows.h; the stand-in kernel's bookkeeping
#                         (tesskern_testing.h) only from test_signal.cpp, which the shipped
#                         command does not hold
#   examples/             host/ only, as any host program
#   tests/, bench/, fuzz/ every folder (they test and measure the insides)
# Quoted includes are resolved as the compiler does: beside the including file first, then
# from the source root.
set -u
root=$1
cd "$root" || exit 1
# The folder a path belongs to: platform/NAME, or its first component.
folder_of() {
  case $1 in
    platform/*/*) local rest=${1#platform/}; echo "platform/${rest%%/*}" ;;
    */*) echo "${1%%/*}" ;;
    *) echo "." ;;
  esac
}
allowed() {
  case $1 in
    host) echo "host" ;;
    Common) echo "Common host" ;;
    filter) echo "filter Common host" ;;
    platform/tesskern) echo "platform/tesskern host" ;;
    platform/imageio) echo "platform/imageio host" ;;
    platform/ilbm) echo "platform/ilbm platform/imageio host Common/iff_format.h Common/page_rules.h filter/mask_rows.h filter/page_info.h filter/anim_rows.h" ;;
    examples) echo "examples host" ;;
    tests|bench|fuzz) echo "*" ;;
  esac
}
# Single files with an arrow of their own.
allowed_file() {
  case $1 in
    platform/ilbm/test_signal.cpp) echo "platform/tesskern/tesskern_testing.h" ;;
  esac
}
failures=0
checked=0
while IFS= read -r file; do
  folder=$(folder_of "$file")
  rules=$(allowed "$folder")
  if [ -z "$rules" ]; then
    echo "FAIL: $file: the folder $folder/ has no arrows in check_layering.sh"
    failures=$((failures + 1))
    continue
  fi
  dir=$(dirname "$file")
  while IFS= read -r name; do
    checked=$((checked + 1))
    [ "$rules" = "*" ] && continue
    if [ -e "$dir/$name" ]; then target=$(realpath -m --relative-to=. "$dir/$name")
    else target=$(realpath -m --relative-to=. "$name"); fi
    top=$(folder_of "$target")
    ok=0
    for rule in $rules $(allowed_file "$file"); do
      if [ "$rule" = "$top" ] || [ "$rule" = "$target" ]; then ok=1; break; fi
    done
    if [ $ok -eq 0 ]; then
      echo "FAIL: $file includes \"$name\" ($target): $folder/ may include only $rules"
      failures=$((failures + 1))
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files -- '*.h' '*.c' '*.cpp' '*.inc' 2>/dev/null ||
         find . -path ./build -prune -o \( -name '*.[ch]' -o -name '*.cpp' -o -name '*.inc' \) -print | sed 's|^\./||')
[ "$checked" -gt 0 ] || { echo "FAIL: no includes found under $root"; exit 1; }
[ "$failures" -eq 0 ] || exit 1
echo "1 passed, 0 failed ($checked includes checked)"
