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
# batch runs; and, with eatmydata installed, what flushing every file to
# the disk costs studies of short runs. Exits with status 1 when a run
# fails or the outputs differ.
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
# A run's log is named by its key, the column "key" of runs.csv.
keys=$(awk -F, 'NR == 1 { for (i = 1; i <= NF; ++i) if ($i == "key") k = i; next } { print $k }' one/runs.csv)
r=0
for key in $keys; do
  cmp -s "separate/$r.log" "one/runs/run-$key.log" || { echo "FAIL: run $r differs from its batch run"; status=1; }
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

# What flushing every file to the disk before and after its rename costs
# studies of short runs: the same studies with fsync made a no-op by
# eatmydata (Debian's package of that name), when it is installed.
flushed() {  # seconds of a study of $1 runs of $2 generations, best of 3, run by $3 ...
  local runs=$1 generations=$2 best="" start
  shift 2
  printf 'name = "flush"\ngenerations = %s\nreplicates = %s\n' "$generations" "$runs" > flush.toml
  for ((i = 0; i < 3; ++i)); do
    rm -rf flush
    start=$(now)
    "$@" "$study" run flush.toml --out flush --jobs 2 2> /dev/null
    best=$(shorter "$best" "$(seconds_since "$start")")
  done
  echo "$best"
}
durability=""
if command -v eatmydata > /dev/null; then
  for shape in "1000 20" "200 2000"; do
    read -r runs generations <<< "$shape"
    with=$(flushed "$runs" "$generations" env)
    without=$(flushed "$runs" "$generations" eatmydata)
    durability+=$(printf '%-38s%8s s (%s s without; %s runs of %s generations)' \
      "files flushed to the disk:" "$with" "$without" "$runs" "$generations")$'\n'
  done
else
  durability="files flushed to the disk: not measured (install Debian's eatmydata)"$'\n'
fi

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
printf '%s' "$durability"
exit "$status"
