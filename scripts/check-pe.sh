#!/usr/bin/env bash
# Checks that a built launcher is a PE executable for the expected machine that carries its
# embedded configuration resource.
#   scripts/check-pe.sh FILE i386|x86-64
set -euo pipefail
file=$1 machine=$2
objdump=$( [ "$machine" = i386 ] && echo i686-w64-mingw32-objdump || echo x86_64-w64-mingw32-objdump )
headers=$("$objdump" -f "$file")
case "$machine" in
    i386) grep -q 'file format pei-i386' <<<"$headers" ;;
    x86-64) grep -q 'file format pei-x86-64' <<<"$headers" ;;
esac || { echo "check-pe: $file is not a PE $machine executable"; exit 1; }
"$objdump" -h "$file" | grep -q '\.rsrc' || { echo "check-pe: $file has no resources"; exit 1; }
echo "check-pe: $file is a PE $machine executable with resources"
