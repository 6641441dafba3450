#!/usr/bin/env bash
# The update benchmarks in one command (see benchmarks/update_benchmarks.py): full
# verification of an unchanged installation (a mixed and a many-small-files client), the quick
# unchanged-client decision, a repair of 10% of a bundled release and a fresh install of the
# small-files client, each printed as ratios against references of the same run.
#   scripts/bench-update.sh [--verify-mib N] [--small-files N] [--unchanged-files N] [--repair-mib N]
#                           [--only NAME] [--launcher EXE] [--unchanged-bench EXE]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
source scripts/loopback-nginx.sh
# Timed as players get it: the release build type, without debug information (which Wine would
# read into memory with the program) and without the test builds' long-path recorder; only the
# keys and the loopback host are the tests'.
cmake --preset bench-x64 >/dev/null
cmake --build --preset bench-x64 -j "$(nproc)" --target ZeltoLauncher hash_files_bench client_unchanged_bench file_floor_bench zelto_game_stand_in >/dev/null
cmake --preset host >/dev/null
cmake --build --preset host -j "$(nproc)" --target zelto-publish >/dev/null

work=$PWD/build/bench-x64/bench-update
rm -rf "$work"
mkdir -p "$work/site"
cleanup() {
    stop_loopback_nginx
    rm -rf "$work"
}
trap cleanup EXIT
start_loopback_nginx "$work/site" "$work/nginx"
python3 benchmarks/update_benchmarks.py "$work" "$work/site" "http://127.0.0.1:$LOOPBACK_NGINX_PORT" \
    "$work/nginx/nginx-access.log" "$@"
