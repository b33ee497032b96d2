#!/usr/bin/env bash
# Times a study of 16 default runs (one point, 16 replicates, every log
# kept) with one worker and with two, and the same 16 runs as 16 separate
# batch commands, each from its replicate's start state; then compares the
# peak memory of a study of 100 short runs with one of 1,000. Builds nothing.
#
#   scripts/bench-study.sh [BUILD_DIR]      (default: build)
#
# Prints each time (wall clock, best of BENCH_STUDY_REPEAT, default 1) and
# the ratios the study runner is held to: two workers at most 0.55 times
# one worker (on two cores), one worker at most 1.05 times the separate
# batch runs. Exits with status 1 when a run fails or the outputs differ.
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."
build_dir=${1:-build}
study=$(realpath "$build_dir/src/study/parochial-altruism-study")
batch=$(realpath "$build_dir/src/batch/parochial-altruism-batch")
for program in "$study" "$batch"; do
  [[ -x $program ]] || { echo "missing $program: build it first" >&2; exit 1; }
done
repeat=${BENCH_STUDY_REPEAT:-1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

now() { date +%s.%N; }
seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }
shorter() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

cat > sixteen.toml <<'EOF'
name = "sixteen"
replicates = 16
EOF

one="" two="" separate=""
for ((i = 0; i < repeat; ++i)); do
  rm -rf one two separate && mkdir separate
  start=$(now); "$study" run sixteen.toml --out one --jobs 1 2> /dev/null; one=$(shorter "$one" "$(seconds_since "$start")")
  start=$(now); "$study" run sixteen.toml --out two --jobs 2 2> /dev/null; two=$(shorter "$two" "$(seconds_since "$start")")
  # The separate runs start where the study's replicates start.
  states=$(tail -n +2 one/runs.csv | cut -d, -f4)
  start=$(now)
  r=0
  for state in $states; do
    "$batch" --seed "$state" --log "separate/$r.log"
    r=$((r + 1))
  done
  separate=$(shorter "$separate" "$(seconds_since "$start")")
done

status=0
r=0
for state in $states; do
  cmp -s "separate/$r.log" "one/runs/run-$(printf '%06d' "$r").log" || { echo "FAIL: run $r differs from its batch run"; status=1; }
  r=$((r + 1))
done
cmp -s <(cut -d, -f1-30 one/runs.csv) <(cut -d, -f1-30 two/runs.csv) || { echo "FAIL: one and two workers differ"; status=1; }

# Peak memory does not grow with the number of runs.
peak() {
  cat > short.toml <<EOF
name = "short"
generations = 20
replicates = $1
EOF
  rm -rf short
  /usr/bin/time -f '%M' -o peak.txt "$study" run short.toml --out short --jobs 1 2> /dev/null
  tail -n 1 peak.txt
}
peak100=$(peak 100)
peak1000=$(peak 1000)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v r="$1" -v t="$2" 'BEGIN { print (r <= t) ? "met" : "NOT MET" }'; }
printf '%-38s%8s s\n' "study, 16 default runs, --jobs 1:" "$one"
printf '%-38s%8s s\n' "study, 16 default runs, --jobs 2:" "$two"
printf '%-38s%8s s\n' "16 separate batch runs:" "$separate"
printf '%-38s%8s (target <= 0.55: %s; %s cores)\n' "--jobs 2 / --jobs 1:" "$(ratio "$two" "$one")" \
  "$(verdict "$(ratio "$two" "$one")" 0.55)" "$(nproc)"
printf '%-38s%8s (target <= 1.05: %s)\n' "--jobs 1 / separate batch runs:" "$(ratio "$one" "$separate")" \
  "$(verdict "$(ratio "$one" "$separate")" 1.05)"
printf '%-38s%8s kB\n' "peak memory, 100 short runs:" "$peak100"
printf '%-38s%8s kB\n' "peak memory, 1,000 short runs:" "$peak1000"
exit "$status"
