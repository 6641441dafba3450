#!/usr/bin/env bash
# The launcher window's benchmarks in one command, on a virtual X server:
#   idle      processor time of an idle launcher window over 20 s, as a share of one core
#             (target under 0.5 %: the 100 ms timer must not render);
#   frame     one full frame against a bare GDI+ draw of the skin at the same scale (target at
#             most 3 times), and the peak working set;
#   progress  progress reports per second accepted by publishProgress against frames rendered.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
source scripts/xvfb.sh
start_xvfb
cmake --preset windows-x64 >/dev/null
cmake --build --preset windows-x64 -j "$(nproc)" --target ZeltoLauncher window_bench zelto_game_stand_in >/dev/null

build=$PWD/build/windows-x64
work=$build/bench-window
rm -rf "$work"
mkdir -p "$work"
# A warm wine server for every program below, detached from any pipe.
scripts/wine-run "$build/tests/update/zelto_game_stand_in.exe" >/dev/null 2>&1 &
keeper=$!
launcher=""
cleanup() {
    for pid in $launcher $keeper; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    [ -n "${ZELTO_XVFB_PID:-}" ] && kill "$ZELTO_XVFB_PID" 2>/dev/null || true
}
trap cleanup EXIT

scripts/wine-run "$build/benchmarks/window_bench.exe" >"$work/window_bench.txt" 2>/dev/null
cat "$work/window_bench.txt"

# Idle: a window whose start-up run ends at once (no update server), left alone for 20 s.
printf '[Launcher]\r\nInstallDirectory=client\r\nBaseUrl=\r\n' >"$work/launcher.ini"
scripts/wine-run "$build/ZeltoLauncher.exe" --config "Z:${work//\//\\}\\launcher.ini" >/dev/null 2>&1 &
launcher=$!
until [ -s "$work/launcher.log" ]; do sleep 0.2; done
sleep 3
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
ticks_per_second=$(getconf CLK_TCK)
before=$(cpu_ticks "$launcher")
sleep 20
after=$(cpu_ticks "$launcher")
awk -v used="$((after - before))" -v hz="$ticks_per_second" \
    'BEGIN { printf "idle: %.3f %% of one core over 20 s (target < 0.5 %%)\n", used / hz / 20 * 100 }'
