#!/usr/bin/env bash
# What the software extended type costs: whole default runs of the batch
# command from a build with the x87's long double (build/) against one with
# PA_SOFT_EXTENDED=ON (build-soft/), with the vector kernels and without
# them (--portable). The runs of the two builds alternate, so that both
# meet the same load; the figures are medians of the CPU times. Each
# pair's logs must be the same, and so must the run digests of one more
# run of each (untimed: the digest costs as much as the run).
#
# Usage: scripts/bench-soft-extended.sh [X87_BUILD_DIR [SOFT_BUILD_DIR]]
# Environment: BATCH_REPETITIONS (default 7) runs of each command.
# A build folder that is not configured yet is configured and built the
# project's usual way (the second with -DPA_SOFT_EXTENDED=ON). Takes about
# a minute. Exits with status 1 when a check fails.
set -euo pipefail
cd "$(dirname "$0")/.."

x87_dir=${1:-build}
soft_dir=${2:-build-soft}
reps=${BATCH_REPETITIONS:-7}

bring_up() {  # BUILD_DIR [CONFIGURATION...]
  local dir=$1
  shift
  if [[ -f "$dir/CMakeCache.txt" ]]; then
    cmake --build "$dir" --target parochial-altruism-batch > /dev/null
  else
    BUILD_DIR=$dir BUILD_TARGETS=parochial-altruism-batch scripts/build.sh "$@"
  fi
}
bring_up "$x87_dir"
bring_up "$soft_dir" -DPA_SOFT_EXTENDED=ON
if ! grep -q '^PA_SOFT_EXTENDED:BOOL=ON' "$soft_dir/CMakeCache.txt"; then
  echo "bench-soft-extended.sh: $soft_dir is not a PA_SOFT_EXTENDED=ON build" >&2
  exit 1
fi
if grep -q '^PA_SOFT_EXTENDED:BOOL=ON' "$x87_dir/CMakeCache.txt"; then
  echo "bench-soft-extended.sh: $x87_dir is a PA_SOFT_EXTENDED=ON build" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

# One run: prints its CPU seconds (user + system); the log goes to
# $work/NAME.log.
time_run() {  # NAME BATCH [OPTION...]
  local name=$1 batch=$2
  shift 2
  local TIMEFORMAT='%U %S'
  { time "$batch" "$@" --log "$work/$name.log" > /dev/null; } 2> "$work/time.txt"
  awk '{printf "%.3f\n", $1 + $2}' "$work/time.txt"
}
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

declare -A medians
for mode in kernels portable; do
  options=()
  [[ $mode == portable ]] && options=(--portable)
  echo "== default run, $mode ($reps runs of each build, alternating)"
  : > "$work/x87.times"
  : > "$work/soft.times"
  for ((i = 1; i <= reps; ++i)); do
    x87=$(time_run x87 "$x87_dir/src/batch/parochial-altruism-batch" "${options[@]}")
    soft=$(time_run soft "$soft_dir/src/batch/parochial-altruism-batch" "${options[@]}")
    echo "$x87" >> "$work/x87.times"
    echo "$soft" >> "$work/soft.times"
    printf '  run %d: x87 %s s, software %s s cpu\n' "$i" "$x87" "$soft"
  done
  for build in x87 soft; do
    dir=$x87_dir
    [[ $build == soft ]] && dir=$soft_dir
    "$dir/src/batch/parochial-altruism-batch" "${options[@]}" --log /dev/null --digest "$work/$build.digest"
  done
  if ! cmp -s "$work/x87.log" "$work/soft.log" || ! cmp -s "$work/x87.digest" "$work/soft.digest"; then
    echo "FAIL: the two builds' logs or digests differ ($mode)"
    status=1
  fi
  medians[$mode,x87]=$(median < "$work/x87.times")
  medians[$mode,soft]=$(median < "$work/soft.times")
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN{ printf "%.2f", a / b }'; }
echo
echo "== Summary (median CPU seconds of a default run)"
for mode in kernels portable; do
  printf '  %-10s x87 %s s, software %s s: software / x87 %s\n' "$mode" "${medians[$mode,x87]}" \
    "${medians[$mode,soft]}" "$(ratio "${medians[$mode,soft]}" "${medians[$mode,x87]}")"
done
kernels_ratio=$(ratio "${medians[kernels,soft]}" "${medians[kernels,x87]}")
printf '  software with the kernels / x87: %s (target <= 1.6: %s)\n' "$kernels_ratio" \
  "$(awk -v r="$kernels_ratio" 'BEGIN{ print (r <= 1.6) ? "met" : "NOT MET" }')"
printf '  software, portable / with the kernels: %s\n' "$(ratio "${medians[portable,soft]}" "${medians[kernels,soft]}")"
exit "$status"
