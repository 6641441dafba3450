#!/usr/bin/env bash
# Checks a built launcher without running it: a PE executable for the expected machine whose
# import table names only KnownDLLs, whose manifest asks to run as the invoking user, and that
# carries resources and exports its four marker strings under the module name
# "ZeltoLauncher.exe". Runs natively, so it also checks builds that cannot be started here
# (32-bit Windows builds on a kernel without 32-bit support).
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

# The loader takes a KnownDLL from System32 whatever lies beside the program; any other DLL it
# looks for in the program's folder first, where a launcher run from a downloads folder may find
# a planted one. Those are delay-imported and loaded from System32 explicitly
# (cmake/DelayImports.cmake). ntdll is mapped into every process before imports are resolved.
known_dlls=" advapi32 clbcatq combase comdlg32 coml2 difxapi gdi32 imagehlp imm32 kernel32 msctf msvcrt
             normaliz nsi ole32 oleaut32 psapi rpcrt4 sechost setupapi shcore shell32 shlwapi user32 wldap32
             ws2_32 ntdll "
private=$("$objdump" -p "$file")
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$private")
grep -qix 'kernel32.dll' <<<"$imports" || fail "no import table read (KERNEL32.dll missing)"
for dll in $imports; do
    name=${dll,,}
    [[ $known_dlls == *[[:space:]]${name%.dll}[[:space:]]* ]] \
        || fail "imports $dll, which is not a KnownDLL: the loader would look for it beside the launcher first"
done

grep -aq 'level="asInvoker"' "$file" || fail "the application manifest does not declare requestedExecutionLevel asInvoker"
"$objdump" -h "$file" | grep -q '\.rsrc' || fail "no resources"

grep -Eq '^Name[[:space:]]+[0-9a-f]+ ZeltoLauncher\.exe$' <<<"$private" || fail "export module name is not ZeltoLauncher.exe"
for symbol in ZeltoSignedReleaseMarker ZeltoEmbeddedLauncherMarker ZeltoHttpTransportMarker ZeltoLauncherBuildMarker; do
    grep -Eq "\] $symbol\$" <<<"$private" || fail "does not export $symbol"
done
for marker in QOR_ZELTO_SIGNED_RELEASES_V1 QOR_ZELTO_EMBEDDED_LAUNCHER_V1 QOR_ZELTO_HTTP_TRANSPORT_V1 \
              'QOR_ZELTO_LAUNCHER_BUILD_[0-9]{10}'; do
    grep -aqE "$marker" "$file" || fail "does not carry $marker"
done
echo "check-pe: $file is a PE $machine executable importing only KnownDLLs, running as the invoking user," \
     "with resources and its four exported markers"
