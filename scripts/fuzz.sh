#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz") and runs each, from its seed corpus in
# tests/fuzz/corpus, for an equal share of a bounded time. Fails on any crash, sanitizer report or
# broken invariant; the reproducer is left in build/fuzz/findings.
#   scripts/fuzz.sh [SECONDS_IN_ALL]   (default 120, shared among the targets)
set -euo pipefail
cd "$(dirname "$0")/.."

# target, seed folder, dictionary ("-" for none) and longest input; the settings text goes through
# the regular expression matcher line by line, which is slow enough that long inputs would
# leave it a few hundred runs.
targets=(
    "manifest_fuzzer manifest manifest.dict 8192"
    "manifest_path_fuzzer path manifest.dict 8192"
    "install_journal_fuzzer install-journal manifest.dict 8192"
    "launcher_descriptor_fuzzer descriptor - 8192"
    "launcher_journal_fuzzer launcher-journal - 8192"
    "replacement_context_fuzzer replacement-context - 8192"
    "game_settings_fuzzer game-settings game-settings.dict 1024"
    "configuration_text_fuzzer configuration - 8192"
    "launch_ticket_fuzzer launch-ticket - 8192"
    "command_line_fuzzer command-line - 8192"
)
total=${1:-120}
seconds=$(( total / ${#targets[@]} ))
(( seconds >= 1 )) || seconds=1

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

findings=build/fuzz/findings
mkdir -p "$findings"
failed=0
run_target() {
    local target=$1 seeds=$2 dictionary=$3 longest=$4
    # New inputs go to a scratch corpus so that the checked-in seeds stay as they are.
    local work=build/fuzz/corpus/$target
    mkdir -p "$work"
    local options=()
    [[ $dictionary == - ]] || options+=("-dict=tests/fuzz/$dictionary")
    echo "== fuzz: $target for ${seconds}s"
    if ! "build/fuzz/tests/fuzz/$target" "$work" "tests/fuzz/corpus/$seeds" "${options[@]}" \
            -max_total_time="$seconds" -max_len="$longest" -timeout=10 \
            -rss_limit_mb=2048 -artifact_prefix="$findings/$target-" -print_final_stats=1 \
            >"build/fuzz/$target.log" 2>&1; then
        tail -n 40 "build/fuzz/$target.log"
        echo "fuzz: $target failed; reproducers in $findings"
        failed=1
    else
        grep -E '^(stat::number_of_executed_units|Done)' "build/fuzz/$target.log" || true
    fi
}

for entry in "${targets[@]}"; do
    # shellcheck disable=SC2086 # the entry is four words by design
    run_target $entry
done
exit $failed
