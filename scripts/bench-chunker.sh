#!/usr/bin/env bash
# Benchmark (not a test): content-defined chunking against SHA-256 (OpenSSL and sha256sum) over
# the same bytes in one run, from an unsanitized Release build in build/bench-host.
#   scripts/bench-chunker.sh [--mib SIZE] [--rounds N]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/bench-host
cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build $build --target chunker_bench -j2 >/dev/null
exec $build/benchmarks/chunker_bench "$@"
