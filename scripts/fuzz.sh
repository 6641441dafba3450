#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz") and runs each for a bounded time from the seed
# corpus in tests/fuzz/corpus. Fails on any crash, sanitizer report or broken invariant; the
# reproducer is left in build/fuzz/findings.
#   scripts/fuzz.sh [SECONDS_PER_TARGET]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

findings=build/fuzz/findings
mkdir -p "$findings"
failed=0
run_target() {
    local target=$1 seeds=$2
    # New inputs go to a scratch corpus so that the checked-in seeds stay as they are.
    local work=build/fuzz/corpus/$target
    mkdir -p "$work"
    echo "== fuzz: $target for ${seconds}s"
    if ! "build/fuzz/tests/fuzz/$target" "$work" "tests/fuzz/corpus/$seeds" \
            -dict=tests/fuzz/manifest.dict -max_total_time="$seconds" -max_len=8192 -timeout=10 \
            -rss_limit_mb=2048 -artifact_prefix="$findings/$target-" -print_final_stats=1 \
            >"build/fuzz/$target.log" 2>&1; then
        tail -n 40 "build/fuzz/$target.log"
        echo "fuzz: $target failed; reproducers in $findings"
        failed=1
    else
        grep -E '^(stat::number_of_executed_units|Done)' "build/fuzz/$target.log" || true
    fi
}

run_target manifest_fuzzer manifest
run_target manifest_path_fuzzer path
exit $failed
