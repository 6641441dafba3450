#!/usr/bin/env bash
# Checks a built launcher without running it: a PE executable for the expected machine that
# carries resources and exports its four marker strings under the module name
# "ZeltoLauncher.exe". Used where the executable cannot be started (32-bit Windows builds on a
# kernel without 32-bit support).
#   scripts/check-pe.sh FILE i386|x86-64
set -euo pipefail
file=$1 machine=$2
objdump=$( [ "$machine" = i386 ] && echo i686-w64-mingw32-objdump || echo x86_64-w64-mingw32-objdump )
fail() { echo "check-pe: $file: $*"; exit 1; }

headers=$("$objdump" -f "$file")
case "$machine" in
    i386) grep -q 'file format pei-i386' <<<"$headers" ;;
    x86-64) grep -q 'file format pei-x86-64' <<<"$headers" ;;
esac || fail "not a PE $machine executable"
"$objdump" -h "$file" | grep -q '\.rsrc' || fail "no resources"

exports=$("$objdump" -p "$file")
grep -Eq '^Name[[:space:]]+[0-9a-f]+ ZeltoLauncher\.exe$' <<<"$exports" || fail "export module name is not ZeltoLauncher.exe"
for symbol in ZeltoSignedReleaseMarker ZeltoEmbeddedLauncherMarker ZeltoHttpTransportMarker ZeltoLauncherBuildMarker; do
    grep -Eq "\] $symbol\$" <<<"$exports" || fail "does not export $symbol"
done
for marker in QOR_ZELTO_SIGNED_RELEASES_V1 QOR_ZELTO_EMBEDDED_LAUNCHER_V1 QOR_ZELTO_HTTP_TRANSPORT_V1 \
              QOR_ZELTO_LAUNCHER_BUILD_2026112701; do
    grep -aq "$marker" "$file" || fail "does not carry $marker"
done
echo "check-pe: $file is a PE $machine executable with resources and its four exported markers"
