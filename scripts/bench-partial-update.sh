#!/usr/bin/env bash
# Partial updates of a chunked 1 GiB archive (see benchmarks/partial_update_bench.py): bytes
# fetched against bytes changed, and the update's time against reading the old archive, writing
# the new one and fetching the changed chunks, for 1% changed in 20 places, 10 MiB inserted in
# the middle, and a player two releases behind; then the launcher's peak memory updating a
# 2000 MiB archive published in format 2 and in format 3.
#   scripts/bench-partial-update.sh [--mib N] [--memory-mib N]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
# Timed as players get it: the release build type without the test builds' long-path recorder.
cmake --preset bench-x64 >/dev/null
cmake --build --preset bench-x64 -j "$(nproc)" --target ZeltoLauncher zelto_chunk_cuts zelto_game_stand_in hash_files_bench >/dev/null
cmake --preset host >/dev/null
cmake --build --preset host -j "$(nproc)" --target zelto-publish >/dev/null

build=$PWD/build/bench-x64
work=$build/bench-partial-update
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
python3 benchmarks/partial_update_bench.py "$work" --launcher "$build/ZeltoLauncher.exe" \
    --chunk-cuts "$build/tests/update/zelto_chunk_cuts.exe" --stand-in "$build/tests/update/zelto_game_stand_in.exe" \
    --wine-run "$PWD/scripts/wine-run" --key "$PWD/tests/keys/release-signing.pem" --build-dir "$build" \
    --publish "$PWD/build/host/zelto-publish" --hash-bench "$build/benchmarks/hash_files_bench.exe" "$@"
