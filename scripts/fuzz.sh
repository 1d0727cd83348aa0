#!/usr/bin/env bash
# Runs every libFuzzer program of the fuzz build for a bounded time:
#   scripts/fuzz.sh BUILD_DIR SECONDS
# Each target first replays its hang-shaped inputs (fuzz/hangs/<target>/,
# which end quickly only with the fuzz build's scaled wait bounds), then
# fuzzes from the corpus kept in the repository. New inputs go to a working
# corpus in the build tree, never into the repository; a finding is written
# to BUILD_DIR/findings/ and makes the run fail. The last line of each target
# gives its executions per second.
set -euo pipefail

build=${1:?build directory}
seconds=${2:?seconds per target}
root=$(cd "$(dirname "$0")/.." && pwd)
targets=(flag_parsers option_string cdb_text request_sequence hostile_device failing_device rogue_bus)
# One input may take this long before it counts as a hang.
per_input_seconds=10

failed=()
mkdir -p "$build/findings"
for target in "${targets[@]}"; do
    program="$build/fuzz/${target}_fuzz"
    work="$build/corpus/$target"
    mkdir -p "$work"
    log="$build/findings/$target.log"
    options=(-timeout=$per_input_seconds -rss_limit_mb=2048 -artifact_prefix="$build/findings/$target-")
    status=0
    hangs=("$root/fuzz/hangs/$target"/*)
    if [[ -e ${hangs[0]} ]]; then
        "$program" "${options[@]}" "${hangs[@]}" >"$log" 2>&1 || status=$?
    fi
    if ((status == 0)); then
        "$program" "${options[@]}" -max_total_time="$seconds" -print_final_stats=1 \
            "$work" "$root/fuzz/corpus/$target" >>"$log" 2>&1 || status=$?
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    if ((status == 0)); then
        echo "fuzz $target: ${runs:-0} inputs, ${rate:-0} per second, no finding"
    else
        echo "fuzz $target: FINDING (exit $status), see $log and $build/findings/$target-*"
        grep -E '^(fuzz:|SUMMARY|==[0-9]+== ERROR)' "$log" | head -5 | sed 's/^/  /'
        failed+=("$target")
    fi
done
if ((${#failed[@]} != 0)); then
    echo "fuzz: findings in ${failed[*]}"
    exit 1
fi
