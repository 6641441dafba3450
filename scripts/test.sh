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
flaky=()

# A failed test runs once more on its own: under Wine a test program has, rarely, ended at once
# with no output at all (twice in some thirty full runs; never reproduced on its own). A test
# that fails again fails the run; one that passes the second time is named at the end, so that
# it is looked into rather than forgotten.
run_tests() {
    local preset=$1
    shift
    ctest --preset "$preset" -j "$jobs" "$@" && return 0
    local failures
    failures=$(cut -d: -f2 "build/$preset/Testing/Temporary/LastTestsFailed.log" | paste -sd' ')
    echo "== $preset: running the failed tests once more: $failures"
    ctest --preset "$preset" --rerun-failed || return 1
    flaky+=("$preset: $failures")
}

# The tests of a Windows preset share one Wine prefix. An idle Windows program kept running from
# the first test to the last keeps that prefix's Wine server, and its desktop process, up for the
# whole run; otherwise both end whenever no test runs a program for a few seconds and start anew
# with the next one. (A program started while they were starting anew has, rarely, ended at once,
# or seen a 1024 x 768 screen and shown no window.) Its output goes nowhere: the server it starts
# must not hold the output of a test.
with_wine_kept_up() {
    local preset=$1
    shift
    scripts/wine-run "build/$preset/tests/update/zelto_game_stand_in.exe" >/dev/null 2>&1 </dev/null &
    local keeper=$!
    local status=0
    "$@" || status=$?
    kill "$keeper" 2>/dev/null || true
    wait "$keeper" 2>/dev/null || true
    return $status
}

run_preset() {
    local preset=$1
    echo "== $preset: configure and build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    echo "== $preset: tests"
    case $preset in
        windows-*) with_wine_kept_up "$preset" run_tests "$preset" || failed=1 ;;
        *) run_tests "$preset" || failed=1 ;;
    esac
}

run_preset host
bash scripts/fuzz.sh || failed=1
run_preset windows-x64

# The x86 tests run where 32-bit Wine really starts a program of the preset: a loader that
# answers --version may still be unable to start one (a kernel without 32-bit support refuses
# the 32-bit loader itself). The probe writes to a file, never a pipe: a wineserver it starts
# inherits its output and would hold the pipe open.
x86_wine_runs_programs() {
    local output=build/windows-x86/wine-probe.txt
    WINELOADER=/usr/lib/wine/wine timeout 300 scripts/wine-run build/windows-x86/zelto_wine_probe.exe \
        >"$output" 2>&1 </dev/null && grep -q 'zelto-wine-probe: started' "$output"
}

echo "== windows-x86: configure and build"
cmake --preset windows-x86 >/dev/null
cmake --build --preset windows-x86 -j "$jobs" --target ZeltoLauncher zelto_wine_probe
if x86_wine_runs_programs; then
    echo "windows-x86: 32-bit Wine starts programs here: building and running every x86 test."
    cmake --build --preset windows-x86 -j "$jobs"
    echo "== windows-x86: tests"
    WINELOADER=/usr/lib/wine/wine with_wine_kept_up windows-x86 run_tests windows-x86 || failed=1
else
    # Tests that cannot run are not worth building: the launcher alone is built and checked by
    # the tests that read executables natively.
    echo "windows-x86: 32-bit Wine cannot start a program here (the kernel refuses 32-bit programs),"
    echo "windows-x86: so the x86 tests do not run; checking the launcher executable and its"
    echo "windows-x86: floating-point code instead."
    cmake --build --preset windows-x86 -j "$jobs" --target static_import_probe
    ctest --preset windows-x86 -R '^(check_pe_tests|float_code_tests)$' || failed=1
fi

if [ ${#flaky[@]} -gt 0 ]; then
    echo "== Failed once, then passed when run again (flaky, look into them):"
    printf '   %s\n' "${flaky[@]}"
fi
exit $failed
