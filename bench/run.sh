#!/usr/bin/env bash
# bench/run.sh [BUILD_DIR]
#
# Whole-process figures, printed side by side with a reference and the goal for each ratio:
#   1. the process runner draining 256 MiB on stdout and 256 MiB on stderr at once, against the
#      floor (two `cat`s reading the same flood to /dev/null) and beside Python's
#      subprocess.run(capture_output=True) on the same producer: median and spread of the wall
#      times over the runs, and peak resident memory of the process that holds the output;
#   2. `zell list` start-up against /bin/true;
#   3. `zell whoami` handed over through the trampoline against the same command run directly.
#
# Builds nothing: BUILD_DIR (default build/bench) must already hold the `bench_programs` target
# (cmake --preset bench && cmake --build --preset bench --target bench_programs). Prints figures
# only; a missed goal never fails the script. It fails when a measured run did not do its work
# (wrong byte counts, a failing command, no handoff), because such a figure would mean nothing.
#
# Knobs (environment): BENCH_DRAIN_RUNS (default 7), BENCH_DRAIN_SETTLE (default 2.5, seconds
# of quiet before each timed drain run), BENCH_START_RUNS (default 1000), BENCH_FLOOD_BYTES
# (default 268435456, per stream), BENCH_NO_HYPERFINE=1 (time start-up with the shell loop even
# where hyperfine is installed).
set -euo pipefail

build_dir=${1:-build/bench}
drain_runs=${BENCH_DRAIN_RUNS:-7}
drain_settle=${BENCH_DRAIN_SETTLE:-2.5}
start_runs=${BENCH_START_RUNS:-1000}
flood_bytes=${BENCH_FLOOD_BYTES:-$((256 * 1024 * 1024))}

bench_drain=$build_dir/bench/bench_drain
child_helper=$build_dir/platform/tests/child_helper
zell=$build_dir/zell/zell.exe

fail() {
    echo "bench/run.sh: $*" >&2
    exit 1
}

for program in "$bench_drain" "$child_helper" "$zell"; do
    [ -x "$program" ] || fail "missing $program; build first: cmake --build $build_dir --target bench_programs"
done
# Absolute paths: the registry below must name an absolute install directory.
zell=$(realpath "$zell")

# The distribution's interpreter, which `make bench` installs; a python3 earlier on PATH (a
# version manager's) may be another build.
python=/usr/bin/python3
[ -x "$python" ] || python=$(command -v python3) || fail "python3 is needed"

work=$(mktemp -d "${TMPDIR:-/tmp}/zell-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# ratio_line LABEL VALUE GOAL: "LABEL: 0.42 (goal <= 0.5) met"
ratio_line() {
    awk -v label="$1" -v value="$2" -v goal="$3" \
        'BEGIN { printf "%s: %.2f (goal <= %s) %s\n", label, value, goal, (value <= goal ? "met" : "missed") }'
}

summary=()

# ---- 1. Draining two floods at once ---------------------------------------------------------

python_drain=$work/python_drain.py
cat >"$python_drain" <<'EOF'
import resource, subprocess, sys, time

start = time.perf_counter()
result = subprocess.run(sys.argv[1:], capture_output=True)
elapsed_ms = (time.perf_counter() - start) * 1000
peak_rss_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(f"elapsed_ms={elapsed_ms:.3f} peak_rss_kib={peak_rss_kib} "
      f"stdout_bytes={len(result.stdout)} stderr_bytes={len(result.stderr)} "
      f"exit_code={result.returncode}")
EOF

# field NAME LINE: the value of NAME=value in LINE.
field() {
    local pair
    for pair in $2; do
        if [ "${pair%%=*}" = "$1" ]; then
            echo "${pair#*=}"
            return
        fi
    done
    fail "no $1 in: $2"
}

# check_drain WHO LINE: the run captured every byte of both streams and the producer succeeded.
check_drain() {
    if [ "$(field stdout_bytes "$2")" != "$flood_bytes" ] ||
        [ "$(field stderr_bytes "$2")" != "$flood_bytes" ] ||
        [ "$(field exit_code "$2")" != 0 ]; then
        fail "$1 did not capture the flood: $2"
    fi
}

flood_mib=$((flood_bytes / 1024 / 1024))
echo "== drain: child_helper flood, ${flood_mib} MiB on stdout and ${flood_mib} MiB on stderr at once, $drain_runs runs each, alternating, each after ${drain_settle} s of quiet"

# The floor: two `cat`s reading the same flood to /dev/null, each from a FIFO the producer
# writes one stream to. It costs the producer's work and the pipes', with nothing kept.
mkfifo "$work/flood-out" "$work/flood-err"
# cats_drain_ms: one such run, its wall time from the start of the readers to the end of all three.
cats_drain_ms() {
    local start end out_reader err_reader producer_status=0
    start=$(date +%s%N)
    cat "$work/flood-out" >/dev/null &
    out_reader=$!
    cat "$work/flood-err" >/dev/null &
    err_reader=$!
    "$child_helper" flood "$flood_bytes" >"$work/flood-out" 2>"$work/flood-err" || producer_status=$?
    wait "$out_reader" || fail "cat did not drain the flood's stdout"
    wait "$err_reader" || fail "cat did not drain the flood's stderr"
    end=$(date +%s%N)
    [ "$producer_status" -eq 0 ] || fail "the flood beside two cats exited $producer_status"
    awk -v ns=$((end - start)) 'BEGIN { printf "%.3f\n", ns / 1e6 }'
}

# stats VALUES...: "median min max" of the values.
stats() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
        median = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        print median, v[1], v[NR]
    }'
}

runner_times=()
python_times=()
cats_times=()
runner_peak=0
python_peak=0
# Each timed run starts after the same quiet spell. A virtual machine that hands freed memory
# back to its host (free page reporting, every 2 s on ours) gives a process that starts just
# after a large one exits memory the host still backs, or memory it must back again page by page
# on first touch, by the phase of that hand-back: one run in two or three came out 280 to 450 ms
# apart, and which side was favoured followed from their run lengths, not from their work. After
# the pause every run meets memory handed back, as a run on a quiet machine does.
settle() { sleep "$drain_settle"; }
for ((run = 1; run <= drain_runs; run++)); do
    # Alternate the three so that a slow moment of a shared machine hits them alike.
    settle
    line=$("$bench_drain" "$child_helper" flood "$flood_bytes")
    check_drain "the runner" "$line"
    runner_times+=("$(field elapsed_ms "$line")")
    runner_peak=$(awk -v a="$runner_peak" -v b="$(field peak_rss_kib "$line")" 'BEGIN { print (b > a) ? b : a }')

    settle
    line=$("$python" "$python_drain" "$child_helper" flood "$flood_bytes")
    check_drain "python" "$line"
    python_times+=("$(field elapsed_ms "$line")")
    python_peak=$(awk -v a="$python_peak" -v b="$(field peak_rss_kib "$line")" 'BEGIN { print (b > a) ? b : a }')

    settle
    cats_times+=("$(cats_drain_ms)")
done
read -r runner_median runner_min runner_max <<<"$(stats "${runner_times[@]}")"
read -r python_median python_min python_max <<<"$(stats "${python_times[@]}")"
read -r cats_median cats_min cats_max <<<"$(stats "${cats_times[@]}")"
output_mib=$((2 * flood_mib))
# drain_line LABEL MEDIAN MIN MAX [PEAK_KIB]
drain_line() {
    awk -v label="$1" -v median="$2" -v low="$3" -v high="$4" -v kib="${5:-}" -v out="$output_mib" 'BEGIN {
        printf "  %-34s median %7.1f ms (%.1f to %.1f)", label, median, low, high
        if (kib != "") printf "   peak RSS %5.0f MiB (output %d MiB, %.2fx)", kib / 1024, out, kib / 1024 / out
        printf "\n"
    }'
}
drain_line "platform::run_process" "$runner_median" "$runner_min" "$runner_max" "$runner_peak"
drain_line "python3 subprocess.run" "$python_median" "$python_min" "$python_max" "$python_peak"
drain_line "floor: two cats to /dev/null" "$cats_median" "$cats_min" "$cats_max"
summary+=("$(ratio_line "drain runner / two cats, medians" \
    "$(awk -v a="$runner_median" -v b="$cats_median" 'BEGIN { print a / b }')" 1.1)")
echo "  ${summary[-1]}"
python_ratio=$(awk -v a="$runner_median" -v b="$python_median" 'BEGIN { printf "%.2f", a / b }')
summary+=("drain runner / python, medians: $python_ratio (for comparison)")
echo "  ${summary[-1]}"

# ---- 2 and 3. Start-up and trampoline -------------------------------------------------------

# A home without a registry: no handoff, `list` finds no listener.
plain_home=$work/home
mkdir -p "$plain_home/.zozuro/plugins"
# A home whose registry names a copy of zell in an install directory: `whoami` hands over.
install_dir=$work/install
mkdir -p "$install_dir"
cp "$zell" "$install_dir/zell.exe"
trampoline_home=$work/trampoline-home
mkdir -p "$trampoline_home/.zozuro/plugins"
printf '{"version":2,"plugins":{"brim@plazo":[{"installPath":"%s","version":"9.9.9","scope":"user"}]}}' \
    "$install_dir" >"$trampoline_home/.zozuro/plugins/installed_plugins.json"

# in_home HOME COMMAND...: runs COMMAND with the tool's home variables pointing at HOME.
in_home() {
    local home=$1
    shift
    HOME=$home USERPROFILE=$home BRIM_HOME=$home/.brim "$@"
}

# Each measured command once, checked, so that a broken set-up cannot pass for a fast one.
in_home "$plain_home" "$zell" list >"$work/out" 2>"$work/err" ||
    fail "zell list failed: $(cat "$work/err")"
grep -qF "No zells." "$work/err" || fail "zell list did not report an empty list: $(cat "$work/err")"
if grep -qF "HANDOFF:" "$work/err"; then fail "zell list handed over without a registry"; fi
in_home "$plain_home" "$zell" whoami >"$work/out" 2>"$work/err" ||
    fail "zell whoami failed: $(cat "$work/err")"
whoami_status=0
in_home "$trampoline_home" "$zell" whoami >"$work/out" 2>"$work/err" || whoami_status=$?
grep -qF "HANDOFF: trampoline ->" "$work/err" ||
    fail "zell whoami did not hand over to $install_dir/zell.exe: $(cat "$work/err")"
grep -qF "$install_dir/zell.exe" "$work/out" ||
    fail "the handed-over whoami is not the copy in $install_dir: $(cat "$work/out")"
[ "$whoami_status" -le 1 ] || fail "zell whoami through the trampoline exited $whoami_status"

# The start-up figures come in rounds that alternate between a command and its reference, so that
# a busy spell of a shared machine weighs on both alike; each side's figure is the mean over all
# its runs, shown with the spread of the round means.
rounds=5
runs_per_round=$(((start_runs + rounds - 1) / rounds))
use_hyperfine=false
if [ -z "${BENCH_NO_HYPERFINE:-}" ] && command -v hyperfine >/dev/null 2>&1; then
    use_hyperfine=true
    timer="hyperfine, no shell"
else
    timer="a loop timed with date +%s%N (hyperfine not used)"
fi
timer="mean of $((rounds * runs_per_round)) runs in $rounds alternating rounds; $timer"

# round_mean_ms HOME COMMAND...: the mean wall time of one run of COMMAND over one round, in ms.
round_mean_ms() {
    local home=$1
    shift
    if $use_hyperfine; then
        local json=$work/hyperfine.json
        local ignore=()
        [ "$whoami_status" -eq 0 ] || ignore=(--ignore-failure)
        # Its warnings (outliers on a busy machine) would interleave with the figures.
        in_home "$home" hyperfine --shell=none --style none --warmup 20 --runs "$runs_per_round" \
            "${ignore[@]}" --export-json "$json" -- "$(printf '%q ' "$@")" \
            >/dev/null 2>"$work/hyperfine.err" || fail "hyperfine failed: $(cat "$work/hyperfine.err")"
        "$python" -c 'import json, sys; print(json.load(open(sys.argv[1]))["results"][0]["mean"] * 1000)' "$json"
    else
        local run start end
        for ((run = 0; run < 20; run++)); do in_home "$home" "$@" >/dev/null 2>&1 || true; done
        start=$(date +%s%N)
        for ((run = 0; run < runs_per_round; run++)); do in_home "$home" "$@" >/dev/null 2>&1 || true; done
        end=$(date +%s%N)
        awk -v ns=$((end - start)) -v runs="$runs_per_round" 'BEGIN { print ns / runs / 1e6 }'
    fi
}

# compare RATIO_NAME LABEL HOME REFERENCE_LABEL REFERENCE_HOME GOAL: times the array `command`
# (in HOME) against the array `reference` (in REFERENCE_HOME), prints both and appends their
# ratio, with its goal, to the summary.
compare() {
    local ratio_name=$1
    shift
    local round means='' reference_means=''
    for ((round = 0; round < rounds; round++)); do
        means+=" $(round_mean_ms "$2" "${command[@]}")"
        reference_means+=" $(round_mean_ms "$4" "${reference[@]}")"
    done
    local figures
    figures=$(awk -v a="$1" -v am="$means" -v b="$3" -v bm="$reference_means" 'BEGIN {
        split(am, ar, " "); split(bm, br, " ")
        for (i in ar) { at += ar[i]; if (amin == "" || ar[i] < amin) amin = ar[i]; if (ar[i] > amax) amax = ar[i]; an++ }
        for (i in br) { bt += br[i]; if (bmin == "" || br[i] < bmin) bmin = br[i]; if (br[i] > bmax) bmax = br[i]; bn++ }
        printf "  %-34s %9.3f ms  (rounds %.3f to %.3f)\n", a, at / an, amin, amax
        printf "  %-34s %9.3f ms  (rounds %.3f to %.3f)\n", b, bt / bn, bmin, bmax
        printf "%f\n", (at / an) / (bt / bn)
    }')
    head -n 2 <<<"$figures"
    summary+=("$(ratio_line "$ratio_name" "$(tail -n 1 <<<"$figures")" "$5")")
    echo "  ${summary[-1]}"
}

echo "== start-up: $timer"
command=("$zell" list)
reference=(/bin/true)
compare "zell list / /bin/true" "zell list" "$plain_home" "/bin/true" "$plain_home" 1.5

echo "== trampoline: $timer"
command=("$zell" whoami)
reference=("$zell" whoami)
compare "trampoline / direct whoami" "zell whoami through the trampoline" "$trampoline_home" \
    "zell whoami directly" "$plain_home" 2

echo "== summary"
printf '  %s\n' "${summary[@]}"
