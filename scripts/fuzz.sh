#!/usr/bin/env bash
# fuzz.sh [SECONDS_PER_TARGET]
#
# Builds the libFuzzer targets of fuzz/ (preset `fuzz`: clang, ASan and UBSan) and runs each for
# SECONDS_PER_TARGET seconds (default 60), all of them side by side (one process each, so the
# cores share them). Fails when a target finds an input that crashes it or breaks one of its
# properties, and prints each target's exec count.
#
# Installs nothing. Besides the project's usual packages (cmake ninja-build nlohmann-json3-dev)
# it needs the Debian packages clang-14 and libclang-rt-14-dev (the libFuzzer and sanitizer
# runtimes). The preset names the compiler clang++-14, the one clang-14 brings: an unversioned
# clang++ (package clang) may be missing, or another version than these runtimes.
#
# Each target starts from its seed corpus (fuzz/corpus/<target>/) and kept regressions
# (fuzz/regressions/<target>/), copied into build/fuzz/run/corpus/<target>/, which keeps what
# earlier runs learnt; the repository's files are never written. An input that fails lands in
# build/fuzz/run/artifacts/<target>/: move it into fuzz/regressions/<target>/ once understood.
#
# Extra libFuzzer flags can be given in FUZZ_FLAGS, e.g. FUZZ_FLAGS="-jobs=2 -workers=2".
set -euo pipefail

seconds=${1:-60}
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: $0 [SECONDS_PER_TARGET]" >&2
    exit 2
fi
cd "$(dirname "$0")/.."

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2

build=build/fuzz
run=$build/run
declare -A dictionaries=(
    [fuzz_path_equality]=fuzz/paths.dict
    [fuzz_manifest_lookup]=fuzz/manifest.dict
)

targets=(fuzz_path_equality fuzz_manifest_lookup fuzz_utf8_decode)
declare -A pids=()
# Should the script end early (interrupted, or a failed step), the targets end with it.
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT
for target in "${targets[@]}"; do
    corpus=$run/corpus/$target
    artifacts=$run/artifacts/$target
    mkdir -p "$corpus" "$artifacts"
    find "fuzz/corpus/$target" "fuzz/regressions/$target" -maxdepth 1 -type f ! -name '.*' \
        -exec cp -f {} "$corpus/" \;

    flags=(-max_total_time="$seconds" -timeout=25 -print_final_stats=1
           -artifact_prefix="$artifacts/")
    if [[ -n "${dictionaries[$target]:-}" ]]; then
        flags+=(-dict="${dictionaries[$target]}")
    fi
    # shellcheck disable=SC2206 # FUZZ_FLAGS is a list of flags, split on purpose
    flags+=(${FUZZ_FLAGS:-})

    echo "== $target: ${seconds}s"
    "$build/fuzz/$target" "${flags[@]}" "$corpus" >"$run/$target.log" 2>&1 &
    pids[$target]=$!
done

failed=()
summary=()
for target in "${targets[@]}"; do
    log=$run/$target.log
    status=0
    wait "${pids[$target]}" || status=$?
    executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    summary+=("$(printf '%-22s %12s execs  exit %s' "$target" "${executed:-?}" "$status")")
    if [[ $status -ne 0 ]]; then
        failed+=("$target")
        echo "-- $target failed (exit $status); its log, $log, ends:" >&2
        tail -n 40 "$log" >&2
        echo "-- failing inputs are in $run/artifacts/$target/" >&2
    fi
done
trap - EXIT

echo "== summary"
printf '%s\n' "${summary[@]}"
if [[ ${#failed[@]} -ne 0 ]]; then
    echo "fuzzing found failures in: ${failed[*]}" >&2
    exit 1
fi
