#!/usr/bin/env bash
# The window's START and start-up benchmarks (benchmarks/window-start.py) on a virtual X server,
# under the reference admission endpoint exactly as the START window tests run it (their command
# and environment come from CTest), with a work folder of their own. Arguments go to the script:
#   bash scripts/bench-start.sh [--rounds 5] [--client-mib 256] [--only start-up|start]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
source scripts/xvfb.sh
start_xvfb
cmake --preset host >/dev/null
cmake --build --preset host --target zelto-publish >/dev/null
cmake --preset windows-x64 >/dev/null
cmake --build --preset windows-x64 -j "$(nproc)" --target ZeltoLauncher fake_game zelto_game_stand_in \
    zelto_task_bar_restore client_unchanged_bench >/dev/null

build=$PWD/build/windows-x64
exec python3 - "$build" "$@" <<'PY'
import json, os, subprocess, sys

build, arguments = sys.argv[1], sys.argv[2:]
listing = subprocess.run(["ctest", "--preset", "windows-x64", "--show-only=json-v1", "-R", "^start_window_tests$"],
                         check=True, capture_output=True, text=True).stdout
test = json.loads(listing)["tests"][0]
environment = next(p["value"] for p in test["properties"] if p["name"] == "ENVIRONMENT")
env = dict(os.environ, **dict(item.split("=", 1) for item in environment))
work = os.path.join(build, "bench-start")
env["ZELTO_E2E_WORK"] = work
env["ZELTO_CLIENT_UNCHANGED_BENCH"] = os.path.join(build, "benchmarks", "client_unchanged_bench.exe")
with open(os.path.join(build, "CMakeCache.txt")) as cache:
    env["ZELTO_LAUNCHER_BUILD"] = next(line.strip().split("=", 1)[1] for line in cache
                                       if line.startswith("ZELTO_LAUNCHER_BUILD:"))
command = [work + "-endpoint" if arg.endswith("start_window_tests-work") else arg for arg in test["command"]]
command[-1] = os.path.join(env["ZELTO_SOURCE_DIR"], "benchmarks", "window-start.py")
sys.exit(subprocess.run(command + arguments, env=env).returncode)
PY
