#!/usr/bin/env bash
# Measures the engine at the default parameters: runs the benchmarks
# (engine_bench), then times whole runs of the batch command with the log
# thrown away and with the log written to a file, and compares the best
# batch run with the bare chain of generator steps that a run takes; then
# runs pairs of batch commands in turn: migration 1 against 0.25, group
# size 1 with the kernels against without (and, given a baseline, the
# default run against another build's).
#
# Usage: scripts/bench.sh [BUILD_DIR]     (default: build)
# Environment: BENCH_REPETITIONS (default 5) repetitions of each benchmark,
#              BATCH_REPETITIONS (default 5) runs of each batch command, and
#              pairs of each comparison run in turn;
#              BENCH_BASELINE, another build's batch command (say of the
#              main branch), to compare the default run with.
# Takes about a minute and a half on two cores. Exits with status 1 when a
# check fails (heap allocations in the generation loop, a wrong log).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build}
bench_reps=${BENCH_REPETITIONS:-5}
batch_reps=${BATCH_REPETITIONS:-5}

# Bring the two programs up to date; a build folder that is not configured
# yet is configured and built the project's usual way.
if [[ -f "$build_dir/CMakeCache.txt" ]]; then
  build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
  [[ "$build_type" == Release ]] || echo "warning: $build_dir is a '$build_type' build; figures are for Release builds" >&2
  cmake --build "$build_dir" --target engine_bench parochial-altruism-batch > /dev/null
else
  BUILD_DIR=$build_dir scripts/build.sh
fi
bench=$build_dir/bench/engine_bench
batch=$build_dir/src/batch/parochial-altruism-batch
for program in "$bench" "$batch"; do
  [[ -x "$program" ]] || { echo "bench.sh: $program was not built (benchmarks need PA_BUILD_BENCHMARKS=ON)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

echo "== engine_bench ($bench_reps repetitions, interleaved)"
"$bench" --benchmark_repetitions="$bench_reps" --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true | tee "$work/bench.txt" || status=1

# A figure from the benchmark's summary: the text after the label.
summary_field() { sed -n "s|^  $1 *||p" "$work/bench.txt" | head -n 1; }
draws=$(summary_field 'draws per run:')
chain=$(summary_field 'draw chain:')
allocations=$(summary_field 'heap allocations in the loop:')
bench_rss=$(summary_field 'peak RSS:')
chain_cpu_ms=$(awk '{print $1}' <<< "$chain")
chain_wall_ms=$(awk '{print $4}' <<< "$chain")
deferred=$(summary_field 'draw chain, folds deferred:')
portable_run=$(summary_field 'whole run, portable code:')
portable_ratio=$(summary_field 'ratio portable run / draw chain:')
deferred_cpu_ms=$(awk '{print $1}' <<< "$deferred")

# One run of the batch command: prints "wall_s cpu_s peak_rss_kB exit_status"
# (the peak is "-" without GNU time).
time_batch() {
  if [[ -x /usr/bin/time ]]; then
    /usr/bin/time -f '%e %U %S %M %x' -o "$work/time.txt" "$batch" "$@" 2> /dev/null || true
    # GNU time puts a line about a failed command before the figures.
    tail -n 1 "$work/time.txt" | awk '{printf "%s %.3f %s %s\n", $1, $2 + $3, $4, $5}'
  else
    local TIMEFORMAT='%R %U %S' code=0
    { time "$batch" "$@" 2> /dev/null || code=$?; } 2> "$work/time.txt"
    awk -v code="$code" '{printf "%s %.3f - %s\n", $1, $2 + $3, code}' "$work/time.txt"
  fi
}

generations=$("$batch" --help | sed -n 's/^  --generations .*\[\([0-9]*\)\]$/\1/p')
declare -A best_wall best_cpu
batch_peak=-
for target in /dev/null "$work/logout.txt"; do
  label=$([[ $target == /dev/null ]] && echo "--log /dev/null" || echo "--log FILE")
  echo
  echo "== parochial-altruism-batch $label ($batch_reps runs)"
  for ((i = 1; i <= batch_reps; ++i)); do
    read -r wall cpu rss code < <(time_batch --log "$target")
    printf '  run %d: %s s wall, %s s cpu, peak RSS %s kB\n' "$i" "$wall" "$cpu" "$rss"
    if [[ "$code" != 0 ]]; then
      echo "FAIL: the batch command exited with status $code"
      status=1
    fi
    if [[ -z ${best_wall[$label]:-} ]] || awk -v a="$wall" -v b="${best_wall[$label]}" 'BEGIN{exit !(a < b)}'; then best_wall[$label]=$wall; fi
    if [[ -z ${best_cpu[$label]:-} ]] || awk -v a="$cpu" -v b="${best_cpu[$label]}" 'BEGIN{exit !(a < b)}'; then best_cpu[$label]=$cpu; fi
    if [[ $rss != - ]] && { [[ $batch_peak == - ]] || (( batch_peak < rss )); }; then batch_peak=$rss; fi
  done
  if [[ $target != /dev/null ]]; then
    lines=$(wc -l < "$target")
    if [[ "$lines" != $((generations + 1)) ]]; then
      echo "FAIL: the log has $lines lines, not a header and $generations generations"
      status=1
    fi
  fi
done

# Pairs of runs in turn, A B A B ...: "LABEL TARGET A-COMMAND... --vs
# B-COMMAND..." prints the medians of each side's wall-clock time and of the
# pairs' ratios A / B, against the target (at most TARGET).
# One run's wall-clock time in microseconds, into elapsed_us.
wall_us() {
  local start end
  start=$(date +%s%N)
  if ! "$@" > /dev/null 2>&1; then
    echo "FAIL: $* exited with an error"
    status=1
  fi
  end=$(date +%s%N)
  elapsed_us=$(((end - start) / 1000))
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
interleaved() {
  local label=$1 target=$2 a=() b=() times_a=() times_b=() ratios=() i ta tb
  shift 2
  while [[ $1 != --vs ]]; do a+=("$1"); shift; done
  shift
  b=("$@")
  for ((i = 1; i <= batch_reps; ++i)); do
    wall_us "${a[@]}"
    ta=$elapsed_us
    wall_us "${b[@]}"
    tb=$elapsed_us
    times_a+=("$ta") times_b+=("$tb")
    ratios+=("$(awk -v a="$ta" -v b="$tb" 'BEGIN{ printf "%.4f", a / b }')")
  done
  local ma mb mr
  ma=$(printf '%s\n' "${times_a[@]}" | median)
  mb=$(printf '%s\n' "${times_b[@]}" | median)
  mr=$(printf '%s\n' "${ratios[@]}" | median)
  printf '  %-44s%.3f s / %.3f s, ratio %.3f (target <= %s: %s)\n' "$label:" "$(awk -v t="$ma" 'BEGIN{print t / 1e6}')" \
    "$(awk -v t="$mb" 'BEGIN{print t / 1e6}')" "$mr" "$target" \
    "$(awk -v r="$mr" -v t="$target" 'BEGIN{ print (r <= t) ? "met" : "NOT MET" }')"
}

echo
echo "== Interleaved pairs ($batch_reps pairs each, medians; wall-clock time of A / B)"
interleaved "migration 1 / migration 0.25" 1.3 "$batch" --migration 1 --log /dev/null --vs "$batch" --log /dev/null
interleaved "group size 1, kernels / --portable" 1 "$batch" --group-size 1 --runs 4 --log /dev/null \
  --vs "$batch" --group-size 1 --runs 4 --portable --log /dev/null
if [[ -n ${BENCH_BASELINE:-} ]]; then
  interleaved "default run / BENCH_BASELINE's" 1.03 "$batch" --log /dev/null --vs "$BENCH_BASELINE" --log /dev/null
fi

ratio() { awk -v a="$1" -v b="$2" 'BEGIN{ if (b > 0) printf "%.2f", a * 1000 / b; else print "-" }'; }
met() { awk -v r="$1" 'BEGIN{ print (r != "-" && r <= 1.8) ? "met" : "NOT MET" }'; }
null_label="--log /dev/null"
file_label="--log FILE"
null_ratio=$(ratio "${best_cpu[$null_label]}" "$chain_cpu_ms")
file_ratio=$(ratio "${best_cpu[$file_label]}" "$chain_cpu_ms")

echo
echo "== Summary (default parameters, best of the runs)"
printf '  %-44s%s\n' "draws per run:" "$draws"
printf '  %-44s%s\n' "bare draw chain:" "$chain"
printf '  %-44s%s s cpu, %s s wall\n' "batch run, $null_label:" "${best_cpu[$null_label]}" "${best_wall[$null_label]}"
printf '  %-44s%s s cpu, %s s wall\n' "batch run, $file_label:" "${best_cpu[$file_label]}" "${best_wall[$file_label]}"
printf '  %-44s%s cpu, %s wall (target <= 1.8: %s)\n' "ratio batch run ($null_label) / chain:" \
  "$null_ratio" "$(ratio "${best_wall[$null_label]}" "$chain_wall_ms")" "$(met "$null_ratio")"
printf '  %-44s%s cpu, %s wall\n' "ratio batch run ($file_label) / chain:" \
  "$file_ratio" "$(ratio "${best_wall[$file_label]}" "$chain_wall_ms")"
printf '  %-44s%s\n' "whole run, portable code (engine_bench):" "$portable_run"
printf '  %-44s%s\n' "ratio portable run / chain:" "$portable_ratio"
printf '  %-44s%s\n' "chain with folds deferred:" "$deferred"
printf '  %-44s%s cpu (%s), %s cpu (%s)\n' "ratio batch run / deferred chain:" \
  "$(ratio "${best_cpu[$null_label]}" "$deferred_cpu_ms")" "$null_label" \
  "$(ratio "${best_cpu[$file_label]}" "$deferred_cpu_ms")" "$file_label"
printf '  %-44s%s kB (engine_bench: %s)\n' "peak RSS of the batch command:" "$batch_peak" "$bench_rss"
printf '  %-44s%s\n' "heap allocations in the generation loop:" "$allocations"
exit "$status"
