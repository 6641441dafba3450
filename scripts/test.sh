#!/usr/bin/env bash
# Sets up, builds and runs every test: the Windows x64 build under Wine, the native build of
# the portable code under AddressSanitizer and UndefinedBehaviorSanitizer, and the Windows x86
# build (its tests run under 32-bit Wine where the kernel can start 32-bit programs).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
source scripts/xvfb.sh
start_xvfb

jobs=$(nproc)
failed=0
run_preset() {
    local preset=$1
    echo "== $preset: configure and build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    echo "== $preset: tests"
    ctest --preset "$preset" -j "$jobs" || failed=1
}

run_preset host
bash scripts/fuzz.sh || failed=1
run_preset windows-x64

echo "== windows-x86: configure and build"
cmake --preset windows-x86 >/dev/null
if /usr/lib/wine/wine --version >/dev/null 2>&1; then
    cmake --build --preset windows-x86 -j "$jobs"
    WINELOADER=/usr/lib/wine/wine ctest --preset windows-x86 -j "$jobs" || failed=1
else
    # Tests that cannot run are not worth building: the launcher alone is built and checked by
    # the test that reads executables natively.
    echo "windows-x86: this kernel cannot start 32-bit programs, so 32-bit Wine cannot run;"
    echo "windows-x86: building and checking the launcher executable instead."
    cmake --build --preset windows-x86 -j "$jobs" --target ZeltoLauncher static_import_probe
    ctest --preset windows-x86 -R '^check_pe_tests$' || failed=1
fi

exit $failed
