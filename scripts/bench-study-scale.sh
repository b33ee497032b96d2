#!/usr/bin/env bash
# The study command at scale, in three measures:
#   - the three tasks of a study of six runs (--task 0, 1, 2 --tasks 3, one
#     worker each), started together, against one process doing all six
#     with --jobs 3: held to at most 1.2 times (on three free cores);
#   - `tables`' time per run for a grid of 1,500 swept values and for one
#     of 12,000 (one replicate of one generation each): held to within 3
#     times;
#   - `tables`' peak memory for one point of 40,000 replicates and for 40
#     points of 1,000 (one generation each): held to within a tenth.
# Builds nothing; takes a few minutes. Exits with status 1 when a command
# fails.
#
#   scripts/bench-study-scale.sh [BUILD_DIR]
#
# BENCH_STUDY_REPEAT (default 3) turns of each time; the best is printed,
# with the range over the turns for the tasks.
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."
build_dir=${1:-build}
study=$(realpath "$build_dir/src/study/parochial-altruism-study")
[[ -x $study ]] || { echo "missing $study: build it first" >&2; exit 1; }
repeat=${BENCH_STUDY_REPEAT:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

now() { date +%s.%N; }
seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }
held() { awk -v r="$1" -v limit="$2" 'BEGIN { print (r <= limit) ? "within" : "OVER" }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# The smaller of a time and the best so far ("" before the first).
least() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

# Three tasks against one process of three workers.
cat > six.toml <<'EOF'
name = "six"
generations = 200000
replicates = 6
logs = "none"
series-every = 100
EOF
ratios=()
best_tasks='' best_one=''
for ((turn = 0; turn < repeat; ++turn)); do
  rm -rf one tasks
  start=$(now)
  "$study" run six.toml --out one --jobs 3 > /dev/null 2> one.err
  one=$(seconds_since "$start")
  start=$(now)
  pids=()
  for task in 0 1 2; do
    "$study" run six.toml --out tasks --jobs 1 --task "$task" --tasks 3 > /dev/null 2> "task-$task.err" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
  tasks=$(seconds_since "$start")
  if grep -q waiting task-*.err; then
    echo "a task waited for another:" >&2
    cat task-*.err >&2
    exit 1
  fi
  ratios+=("$(ratio "$tasks" "$one")")
  best_one=$(least "$best_one" "$one")
  best_tasks=$(least "$best_tasks" "$tasks")
done
range=$(printf '%s\n' "${ratios[@]}" | sort -n | sed -n '1p;$p' | paste -sd' ')
r=$(ratio "$best_tasks" "$best_one")
echo "six runs: three tasks side by side ${best_tasks} s, one process --jobs 3 ${best_one} s:" \
  "ratio of the best ${r} (turns ${range// / to }), $(held "$r" 1.2) 1.2"

# Tables' time per run against the length of a swept list.
sweep() {
  cat > "sweep-$1.toml" <<EOF
name = "sweep"
generations = 1
replicates = 1
logs = "none"

[parameters]
migration = { from = 0.00005, to = $2, step = 0.00005 }
EOF
  "$study" run "sweep-$1.toml" --out "sweep-$1" --jobs 3 > /dev/null 2> /dev/null
  local best='' start t
  for ((turn = 0; turn < repeat; ++turn)); do
    start=$(now)
    "$study" tables "sweep-$1" > /dev/null 2> /dev/null
    t=$(seconds_since "$start")
    best=$(least "$best" "$t")
  done
  echo "$best"
}
small=$(sweep 1500 0.075)
large=$(sweep 12000 0.6)
small_per=$(awk -v t="$small" 'BEGIN { printf "%.1f", t / 1500 * 1e6 }')
large_per=$(awk -v t="$large" 'BEGIN { printf "%.1f", t / 12000 * 1e6 }')
r=$(ratio "$large_per" "$small_per")
echo "tables of 1,500 swept values ${small} s (${small_per} us a run), of 12,000 ${large} s (${large_per} us a run):" \
  "ratio ${r}, $(held "$r" 3) 3"

# Tables' peak memory: one point of many replicates, many points of fewer.
replicated() {
  cat > "$1.toml" <<EOF
name = "$1"
generations = 1
replicates = $2
logs = "none"
$3
EOF
  "$study" run "$1.toml" --out "$1" --jobs 3 > /dev/null 2> /dev/null
  /usr/bin/time -f %M "$study" tables "$1" 2>&1 > /dev/null | tail -n 1
}
one_point=$(replicated one-point 40000 '')
forty=$(replicated forty-points 1000 $'[parameters]\nmigration = { from = 0.01, to = 0.4, step = 0.01 }')
r=$(ratio "$one_point" "$forty")
echo "tables' peak memory: one point of 40,000 replicates ${one_point} KB, 40 points of 1,000 ${forty} KB:" \
  "ratio ${r}, $(held "$(awk -v r="$r" 'BEGIN { print (r > 1) ? r - 1 : 1 - r }')" 0.1) a tenth"
