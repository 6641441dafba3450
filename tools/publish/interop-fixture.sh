#!/usr/bin/env bash
# Makes, with the natively built zelto-publish, the signed files that the Windows build's
# interoperability test checks with the launcher's own CNG code:
#   interop-fixture.sh SOURCE_DIR OUTPUT_DIR RELEASE_KEY ADMISSION_KEY IDENTITY_HEX
# The tool comes from the host preset's build tree; it is configured and built here when it is
# missing or stale, so the Windows tests need no earlier step (scripts/test.sh builds the host
# preset first anyway, which makes this a quick no-op).
set -euo pipefail
source_dir=$1 out=$2 release_key=$3 admission_key=$4 identity=$5

host_build=$source_dir/build/host
if [ ! -f "$host_build/build.ninja" ]; then
    (cd "$source_dir" && cmake --preset host >/dev/null)
fi
cmake --build "$host_build" --target zelto-publish >/dev/null
tool=$host_build/zelto-publish

rm -rf "$out"
mkdir -p "$out/client/data"
printf 'game executable' >"$out/client/QORH.exe"
head -c 300000 /dev/zero | tr '\0' 'z' >"$out/client/data/big.bin"
: >"$out/client/data/empty.cfg"

"$tool" release --client "$out/client" --version "1.0 interop" --key "$release_key" --site "$out/release-site"

# A minimal PE image for x64 that carries the marker of build 2026121501.
{
    printf 'MZ'; head -c 58 /dev/zero; printf '\x40\x00\x00\x00'
    printf 'PE\x00\x00\x64\x86'; head -c 58 /dev/zero
    printf 'QOR_ZELTO_LAUNCHER_BUILD_2026121501\x00'
} >"$out/ZeltoLauncher.exe"
"$tool" launcher --exe "$out/ZeltoLauncher.exe" --build 2026121501 --key "$release_key" --site "$out/launcher-site"

"$tool" ticket --key "$admission_key" --identity "$identity" \
    --release-manifest "$out/release-site/current/manifest.txt" --exe "$out/client/QORH.exe" \
    --d3d9-digest "$(printf '%064d' 3)" --modules-digest "$(printf '%064d' 4)" \
    --issuer-data-1 0102030405 --out "$out/ticket.bin"

# A key made by keygen: its blob must be what CNG imports.
"$tool" keygen --out "$out/fresh" >/dev/null
"$tool" release --client "$out/client" --version fresh --format 1 --layout flat --key "$out/fresh.pem" \
    --site "$out/fresh-site"
