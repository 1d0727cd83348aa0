#!/usr/bin/env bash
# Runs every libFuzzer program of the fuzz build for a bounded time:
#   scripts/fuzz.sh BUILD_DIR SECONDS [IMAGE_DIR SERVER_DIR]
# Each target first replays its hang-shaped inputs (fuzz/hangs/<target>/,
# which end quickly only with the fuzz build's scaled wait bounds), then
# fuzzes from the corpus kept in the repository. New inputs go to a working
# corpus in the build tree, never into the repository; a finding is written
# to BUILD_DIR/findings/ and makes the run fail. The last line of each target
# gives its executions per second.
#
# With IMAGE_DIR (the kernel images built with the same scaled wait bounds,
# IMAGE_DIR/current/orvane.sys and IMAGE_DIR/earlier/orvane.sys) and
# SERVER_DIR (the hosted build's fuzz/ directory, with each target's
# <target>_image_server), the targets that drive requests then run again for
# SECONDS on each image: every input on the hosted build in the fuzzer and on
# the image in the server, compared.
set -euo pipefail

build=${1:?build directory}
seconds=${2:?seconds per target}
root=$(cd "$(dirname "$0")/.." && pwd)
images=${3:-}
servers=${4:-}
targets=(flag_parsers option_string cdb_text request_sequence hostile_device failing_device rogue_bus)
image_targets=(request_sequence hostile_device failing_device)
# One input may take this long before it counts as a hang.
per_input_seconds=10

failed=()
mkdir -p "$build/findings"
# fuzz_one TARGET LABEL WORK_CORPUS [IMAGE]
fuzz_one() {
    local target=$1 label=$2 work=$3 image=${4:-} server=${5:-}
    local program="$build/fuzz/${target}_fuzz"
    mkdir -p "$work"
    local log="$build/findings/$label.log"
    local options=(-timeout=$per_input_seconds -rss_limit_mb=2048 -artifact_prefix="$build/findings/$label-")
    local status=0
    local hangs=("$root/fuzz/hangs/$target"/*)
    if [[ -e ${hangs[0]} ]]; then
        ORVANE_FUZZ_IMAGE=$image ORVANE_FUZZ_IMAGE_SERVER=$server "$program" "${options[@]}" "${hangs[@]}" >"$log" 2>&1 || status=$?
    else
        : >"$log"
    fi
    if ((status == 0)); then
        ORVANE_FUZZ_IMAGE=$image ORVANE_FUZZ_IMAGE_SERVER=$server "$program" "${options[@]}" -max_total_time="$seconds" -print_final_stats=1 \
            "$work" "$root/fuzz/corpus/$target" >>"$log" 2>&1 || status=$?
    fi
    local runs rate
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    if ((status == 0)); then
        echo "fuzz $label: ${runs:-0} inputs, ${rate:-0} per second, no finding"
    else
        echo "fuzz $label: FINDING (exit $status), see $log and $build/findings/$label-*"
        grep -E '^(fuzz:|SUMMARY|==[0-9]+== ERROR)' "$log" | head -5 | sed 's/^/  /'
        failed+=("$label")
    fi
}

for target in "${targets[@]}"; do
    fuzz_one "$target" "$target" "$build/corpus/$target"
done
if [[ -n $images ]]; then
    for target in "${image_targets[@]}"; do
        for generation in current earlier; do
            image="$images/$generation/orvane.sys"
            server="$servers/${target}_image_server"
            if [[ ! -f $image ]]; then
                echo "fuzz: $image is missing: build it with cmake --preset nt-fuzz-$generation"
                exit 1
            fi
            if [[ ! -x $server ]]; then
                echo "fuzz: $server is missing: build it in the host tree"
                exit 1
            fi
            fuzz_one "$target" "$target-on-$generation-image" "$build/corpus/$target-on-$generation-image" \
                "$image" "$server"
        done
    done
fi
if ((${#failed[@]} != 0)); then
    echo "fuzz: findings in ${failed[*]}"
    exit 1
fi
