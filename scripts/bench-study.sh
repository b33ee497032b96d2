#!/usr/bin/env bash
# Times a study of 16 default runs (one point, 16 replicates, every log
# kept) with one worker and with two, and the same 16 runs as 16 separate
# batch commands, each from its replicate's start state; then the runs'
# series: the same study with two workers keeping its series and keeping
# none, the size of its series.nc, `tables` once the study has grown to 100
# default runs, and the peak memory of `tables` for 100 and 1,000 runs of
# 5,000 generations; and last the peak memory of `run` for a study of 100
# short runs and one of 1,000. Builds nothing.
#
#   scripts/bench-study.sh [BUILD_DIR]      (default: build)
#
# Prints each time (wall clock, best of BENCH_STUDY_REPEAT, default 1) and
# the figures the study command is held to: two workers at most 0.55 times
# one worker (on two cores); one worker at most 1.05 times the separate
# batch runs; keeping the series at most 1.05 times keeping none; series.nc
# at most 4 bytes per generation per run for its four series together;
# tables of 100 default runs in at most 3 s; and the peak memory of tables
# within a tenth from 100 to 1,000 runs; and, with eatmydata installed,
# what flushing every file to the disk costs studies of short runs. Exits
# with status 1 when a run fails or the outputs differ.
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
# A column of runs.csv, by its name.
column() { awk -F, -v name="$2" 'NR == 1 { for (i = 1; i <= NF; ++i) if ($i == name) c = i; next } { print $c }' "$1"; }

cat > sixteen.toml <<'EOF2'
name = "sixteen"
replicates = 16
EOF2
sed 's/^replicates = 16$/replicates = 16\nseries-every = 0/' sixteen.toml > no-series.toml

one="" two="" separate="" with="" without=""
for ((i = 0; i < repeat; ++i)); do
  rm -rf one two separate with without && mkdir separate
  start=$(now); "$study" run sixteen.toml --out one --jobs 1 2> /dev/null; one=$(shorter "$one" "$(seconds_since "$start")")
  start=$(now); "$study" run sixteen.toml --out two --jobs 2 2> /dev/null; two=$(shorter "$two" "$(seconds_since "$start")")
  # The separate runs start where the study's replicates start.
  states=$(column one/runs.csv start_state)
  start=$(now)
  r=0
  for state in $states; do
    "$batch" --seed "$state" --log "separate/$r.log"
    r=$((r + 1))
  done
  separate=$(shorter "$separate" "$(seconds_since "$start")")
  # The series kept and not, one after the other in each turn.
  start=$(now); "$study" run sixteen.toml --out with --jobs 2 2> /dev/null; with=$(shorter "$with" "$(seconds_since "$start")")
  start=$(now); "$study" run no-series.toml --out without --jobs 2 2> /dev/null
  without=$(shorter "$without" "$(seconds_since "$start")")
done

status=0
# A run's log is named by its key, the column "key" of runs.csv.
r=0
for key in $(column one/runs.csv key); do
  cmp -s "separate/$r.log" "one/runs/run-$key.log" || { echo "FAIL: run $r differs from its batch run"; status=1; }
  r=$((r + 1))
done
cmp -s <(cut -d, -f1-30 one/runs.csv) <(cut -d, -f1-30 two/runs.csv) || { echo "FAIL: one and two workers differ"; status=1; }
cmp -s one/series.nc two/series.nc || { echo "FAIL: one and two workers' series.nc differ"; status=1; }
[[ ! -e without/series.nc ]] || { echo "FAIL: a study that keeps no series wrote series.nc"; status=1; }
series_bytes=$(stat -c %s two/series.nc)
bytes_per_generation=$(awk -v b="$series_bytes" 'BEGIN { printf "%.2f", b / 16 / 50000 }')
run_series_bytes=$(cat two/runs/*.series | wc -c)
run_bytes_per_generation=$(awk -v b="$run_series_bytes" 'BEGIN { printf "%.2f", b / 16 / 50000 }')

# The study grown to 100 default runs, and its tables.
sed 's/^replicates = 16$/replicates = 100/' sixteen.toml > hundred.toml
"$study" run hundred.toml --out two --jobs 2 2> /dev/null
tables=""
for ((i = 0; i < 3; ++i)); do
  start=$(now); "$study" tables two 2> /dev/null; tables=$(shorter "$tables" "$(seconds_since "$start")")
done
[[ $(column two/runs.csv run | wc -l) == 100 ]] || { echo "FAIL: the tables do not hold 100 runs"; status=1; }

# Peak memory (the largest resident set of the command and the process
# that writes series.nc) of a study's tables of 100 runs and of 1,000 runs
# of 5,000 generations: the second grows from the first.
tables_peak() {
  cat > mid.toml <<EOF2
name = "mid"
generations = 5000
replicates = $1
logs = "none"
EOF2
  "$study" run mid.toml --out mid --jobs 2 2> /dev/null
  /usr/bin/time -f '%M' -o peak.txt "$study" tables mid 2> /dev/null > /dev/null
  tail -n 1 peak.txt
}
tables100=$(tables_peak 100)
tables1000=$(tables_peak 1000)

# Peak memory of `run` does not grow with the number of runs.
peak() {
  cat > short.toml <<EOF2
name = "short"
generations = 20
replicates = $1
EOF2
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
    synced=$(flushed "$runs" "$generations" env)
    unsynced=$(flushed "$runs" "$generations" eatmydata)
    durability+=$(printf '%-44s%8s s (%s s without; %s runs of %s generations)' \
      "files flushed to the disk:" "$synced" "$unsynced" "$runs" "$generations")$'\n'
  done
else
  durability="files flushed to the disk: not measured (install Debian's eatmydata)"$'\n'
fi

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v r="$1" -v t="$2" 'BEGIN { print (r <= t) ? "met" : "NOT MET" }'; }
printf '%-44s%8s s\n' "study, 16 default runs, --jobs 1:" "$one"
printf '%-44s%8s s\n' "study, 16 default runs, --jobs 2:" "$two"
printf '%-44s%8s s\n' "16 separate batch runs:" "$separate"
printf '%-44s%8s (target <= 0.55: %s; %s cores)\n' "--jobs 2 / --jobs 1:" "$(ratio "$two" "$one")" \
  "$(verdict "$(ratio "$two" "$one")" 0.55)" "$(nproc)"
printf '%-44s%8s (target <= 1.05: %s)\n' "--jobs 1 / separate batch runs:" "$(ratio "$one" "$separate")" \
  "$(verdict "$(ratio "$one" "$separate")" 1.05)"
printf '%-44s%8s s\n' "the same, --jobs 2, keeping its series:" "$with"
printf '%-44s%8s s\n' "the same, --jobs 2, keeping none:" "$without"
printf '%-44s%8s (target <= 1.05: %s)\n' "series kept / none:" "$(ratio "$with" "$without")" \
  "$(verdict "$(ratio "$with" "$without")" 1.05)"
printf '%-44s%8s B (%s B per generation per run; target <= 4: %s)\n' "series.nc of 16 default runs:" \
  "$series_bytes" "$bytes_per_generation" "$(verdict "$bytes_per_generation" 4)"
printf '%-44s%8s B (%s B per generation per run)\n' "their runs/*.series:" "$run_series_bytes" \
  "$run_bytes_per_generation"
printf '%-44s%8s s (target <= 3: %s)\n' "tables, 100 default runs:" "$tables" "$(verdict "$tables" 3)"
printf '%-44s%8s kB\n' "peak memory of tables, 100 runs:" "$tables100"
printf '%-44s%8s kB (target: within a tenth: %s)\n' "peak memory of tables, 1,000 runs:" "$tables1000" \
  "$(verdict "$(ratio "$tables1000" "$tables100")" 1.10)"
printf '%-44s%8s kB\n' "peak memory, 100 short runs:" "$peak100"
printf '%-44s%8s kB\n' "peak memory, 1,000 short runs:" "$peak1000"
printf '%s' "$durability"
exit "$status"
