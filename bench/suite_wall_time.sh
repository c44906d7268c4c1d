#!/usr/bin/env bash
# bench/suite_wall_time.sh BUILD_DIR
#
# Wall time of the handoff integration suite against that of its slowest case: the full run
# with the harness's default thread count, each case alone (--exact NAME), and the full run
# with every case at once (--test-threads=<number of cases>) for comparison. Best of
# BENCH_SUITE_RUNS (default 3) for each. Prints a table and the ratio full / slowest beside its
# goal (<= 1.15); a missed goal never fails the script, a failing run does, since its time would
# mean nothing.
set -euo pipefail

[ $# -eq 1 ] || {
    echo "usage: bench/suite_wall_time.sh BUILD_DIR" >&2
    exit 2
}
build_dir=$1
runs=${BENCH_SUITE_RUNS:-3}
suite=$build_dir/tests/handoff_integration/handoff_integration
ratio_goal=1.15

fail() {
    echo "bench/suite_wall_time.sh: $*" >&2
    exit 1
}

[ -x "$suite" ] || fail "missing $suite; build first: cmake --build $build_dir --target handoff_integration"

log=$(mktemp "${TMPDIR:-/tmp}/zell-suite-wall-time.XXXXXX")
trap 'rm -f "$log"' EXIT

# best_ms ARGUMENT...: the best wall time of `suite ARGUMENT... -q` over $runs runs, in ms.
best_ms() {
    local best='' run start end elapsed
    for ((run = 0; run < runs; run++)); do
        start=$(date +%s%N)
        "$suite" -q "$@" >"$log" 2>&1 || fail "the suite failed (arguments: $*):"$'\n'"$(cat "$log")"
        end=$(date +%s%N)
        elapsed=$(((end - start) / 1000))
        if [ -z "$best" ] || [ "$elapsed" -lt "$best" ]; then
            best=$elapsed
        fi
    done
    awk -v us="$best" 'BEGIN { printf "%.1f", us / 1000 }'
}

mapfile -t cases < <("$suite" --list --format terse | sed -n 's/: test$//p')
[ ${#cases[@]} -gt 0 ] || fail "the suite lists no case"

echo "== handoff_integration wall time, best of $runs ($(nproc) hardware threads)"
full_ms=$(best_ms)
all_at_once_ms=$(best_ms --test-threads="${#cases[@]}")

printf '  %-55s %10s\n' "case alone (--exact)" "ms"
slowest_ms=0
slowest_case=
for name in "${cases[@]}"; do
    case_ms=$(best_ms --exact "$name")
    printf '  %-55s %10s\n' "$name" "$case_ms"
    if awk -v a="$case_ms" -v b="$slowest_ms" 'BEGIN { exit !(a > b) }'; then
        slowest_ms=$case_ms
        slowest_case=$name
    fi
done

printf '  %-55s %10s  (%s)\n' "slowest case" "$slowest_ms" "$slowest_case"
printf '  %-55s %10s\n' "full run, default threads" "$full_ms"
printf '  %-55s %10s\n' "full run, --test-threads=${#cases[@]} (all at once)" "$all_at_once_ms"
awk -v full="$full_ms" -v slowest="$slowest_ms" -v goal="$ratio_goal" -v all="$all_at_once_ms" 'BEGIN {
    printf "  full / slowest ratio: %.2f (goal <= %s) %s\n", full / slowest, goal, (full / slowest <= goal ? "met" : "missed")
    printf "  all at once / slowest ratio: %.2f (for comparison)\n", all / slowest
}'
