#!/usr/bin/env bash
# Times a study of 32 runs of 5,000 generations on a one-node Slurm cluster
# (started and stopped here, see tests/slurm/one-node-slurm.sh) against the
# same study run here with `run --jobs 2`, and checks that both give the
# same tables. The cluster's time runs from `submit` until its tables job
# has left the queue: scheduling, task start-up and the tables included.
# Needs root. Builds nothing.
#
#   scripts/bench-slurm.sh [BUILD_DIR] [TASKS...]     (default: build; 2 and 4 tasks)
#
# BENCH_SLURM_GENERATIONS sets the generations per run (default 5000).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
shift || true
task_counts=("${@:-2}")
[[ $# -gt 0 ]] || task_counts=(2 4)
study=$(realpath "$build_dir/src/study/parochial-altruism-study")
harness=$(realpath tests/slurm/one-node-slurm.sh)
[[ -x $study ]] || { echo "missing $study: build it first" >&2; exit 1; }

state=$(mktemp -d)
trap '"$harness" stop "$state" > /dev/null 2>&1 || true; rm -rf "$state"' EXIT
"$harness" start "$state" 120 > /dev/null
source "$state/env"
cd "$state"
cat > study.toml <<EOF
name = "bench"
generations = ${BENCH_SLURM_GENERATIONS:-5000}
replicates = 32
logs = "none"
EOF

now() { date +%s.%N; }
status=0
for tasks in "${task_counts[@]}"; do
  rm -rf local cluster
  start=$(now)
  "$study" run study.toml --out local --jobs 2 2> /dev/null
  middle=$(now)
  submitted=$("$study" submit study.toml --out cluster --tasks "$tasks")
  for job in $(sed -n 's/^submitted .* as job \([0-9]*\) .* as job \([0-9]*\),$/\1 \2/p' <<< "$submitted"); do
    "$harness" wait-job "$state" "$job" 600
  done
  end=$(now)
  if ! cmp -s <(cut -d, -f1-30 local/runs.csv) <(cut -d, -f1-30 cluster/runs.csv); then
    echo "FAIL: the cluster's runs differ from the local ones"
    status=1
  fi
  awk -v a="$start" -v b="$middle" -v c="$end" -v n="$tasks" 'BEGIN {
    printf "%d tasks: run --jobs 2 %.2f s, on the cluster %.2f s, ratio %.2f (target <= 1.5)\n", n, b - a, c - b, (c - b) / (b - a) }'
done
exit "$status"
