#!/usr/bin/env bash
# The DLL as Windows sees it: a PE DLL of the build's kind (pei-i386 for
# 32-bit, pei-x86-64 for 64-bit) exporting exactly the calls that velmora.h
# declares, undecorated, and importing Windows' own DLLs only.
#   dll_exports.sh OBJDUMP DLL HEADER FORMAT
set -euo pipefail
objdump=$1 dll=$2 header=$3 format=$4
dump=$("$objdump" -p "$dll")
status=0
grep -q "file format $format\$" <<<"$dump" || { echo "not a $format file"; status=1; }
declared=$(grep -oE '\bVLW_[A-Za-z_]+\(' "$header" | tr -d '( ' | sort -u)
exported=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" |
    grep -E '^\s+\[ *[0-9]+\] ' | awk '{print $NF}' | sort -u)
if [[ $declared != "$exported" ]]; then
    echo "the exports differ from velmora.h (add the name to cmake/velmora.def):"
    diff <(echo "$declared") <(echo "$exported") || true
    status=1
fi
imports=$(grep -oE 'DLL Name: .*' <<<"$dump" | cut -c11- | tr 'a-z' 'A-Z' | sort -u)
for name in $imports; do
    case $name in
        KERNEL32.DLL | USER32.DLL | WINMM.DLL | OLE32.DLL | MSVCRT.DLL | SHLWAPI.DLL) ;;
        *) echo "imports $name, which Windows does not ship"; status=1 ;;
    esac
done
echo "exports: $(echo $exported)"
echo "imports: $(echo $imports)"
exit $status
