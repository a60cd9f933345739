#!/usr/bin/env bash
# The real binary: ilbmfilter.dll exports exactly the four entry points, undecorated,
# imports tesskern.dll by ordinal only, and needs no DLL but tesskern.dll and Windows'.
set -u
objdump=$1 module=$2 kernel=$3
fail() { echo "FAIL: $*"; exit 1; }
tables=$("$objdump" -p "$module") || fail "objdump could not read $module"

exports=$(awk '/^\[Ordinal\/Name Pointer\] Table/{on=1; next} on && /^[[:space:]]*\[/{print $NF; next} on{on=0}' <<<"$tables" | sort | tr '\n' ' ')
[ "$exports" = "fltDeletePage fltInfo fltLoad fltSave " ] || fail "exports are '$exports'"

dlls=$(awk '/DLL Name:/{print tolower($3)}' <<<"$tables" | sort -u)
for dll in $dlls; do
  case $dll in
    tesskern.dll|kernel32.dll|msvcrt.dll|user32.dll|advapi32.dll|ntdll.dll|api-ms-win-*) ;;
    *) fail "imports from $dll" ;;
  esac
done
grep -qx tesskern.dll <<<"$dlls" || fail "does not import tesskern.dll"

# Entries of tesskern.dll: every one must be an ordinal, none a name.
kernel_imports=$(awk '/DLL Name:/{on=(tolower($3)=="tesskern.dll"); next} on && /^[[:space:]]*$/{if(seen) on=0; next} on && /vma:/{next} on{seen=1; print}' <<<"$tables")
[ -n "$kernel_imports" ] || fail "no imports listed for tesskern.dll"
while read -r line; do
  # An ordinal import reads "<entry> <ordinal> <none>"; a name import names its symbol.
  [[ $line =~ ^[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+\<none\>$ ]] || fail "imports by name from tesskern.dll: $line"
done <<<"$kernel_imports"

ktables=$("$objdump" -p "$kernel") || fail "objdump could not read $kernel"
for ordinal in 43 135 137 144 146 183 184 185 187 188 216; do
  grep -qE "^[[:space:]]*\[[[:space:]]*[0-9]+\] \+base\[[[:space:]]*$ordinal\]" <<<"$ktables" || \
    grep -qE "^[[:space:]]+$ordinal[[:space:]]" <<<"$ktables" || fail "tesskern.dll does not export ordinal $ordinal"
done
echo "1 passed, 0 failed"
