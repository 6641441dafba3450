#!/usr/bin/env bash
# The three update benchmarks in one command (see benchmarks/update_benchmarks.py): full
# verification of an unchanged installation, the quick unchanged-client decision, and a repair
# of 10% of a bundled release, each printed as ratios against references of the same run.
#   scripts/bench-update.sh [--verify-mib N] [--unchanged-files N] [--repair-mib N] [--only NAME]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
source scripts/loopback-nginx.sh
cmake --preset windows-x64 >/dev/null
cmake --build --preset windows-x64 -j "$(nproc)" --target ZeltoLauncher hash_files_bench client_unchanged_bench zelto_game_stand_in >/dev/null
cmake --preset host >/dev/null
cmake --build --preset host -j "$(nproc)" --target zelto-publish >/dev/null

work=$PWD/build/windows-x64/bench-update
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
