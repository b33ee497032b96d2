#!/usr/bin/env bash
# Times a study of 32 runs of 5,000 generations on a one-node Slurm cluster
# (started and stopped here, see tests/slurm/one-node-slurm.sh) against the
# same study run here with `run --jobs 2`, and checks that both give the
# same tables. The cluster's time runs from `submit` until slurmctld records
# the end of the tables job: scheduling, task start-up and the tables
# included. That end is read from the cluster's job-completion file, which
# is polled every 20 ms, so that the wait itself adds little. Needs root.
# Builds nothing.
#
#   scripts/bench-slurm.sh [BUILD_DIR] [LAYOUT...]     (default: build; 2x1 1x2)
#
# A layout TxC submits T tasks of C CPUs each (`--cpus-per-task=C`).
# BENCH_SLURM_GENERATIONS sets the generations per run (default 5000),
# BENCH_SLURM_REPETITIONS the measurements per layout (default 5); the
# local and the cluster's runs take turns.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
shift || true
layouts=("$@")
[[ $# -gt 0 ]] || layouts=(2x1 1x2)
for layout in "${layouts[@]}"; do
  [[ $layout =~ ^[1-9][0-9]*x[1-9][0-9]*$ ]] || { echo "bad layout $layout: expected TASKSxCPUS, such as 2x1" >&2; exit 2; }
done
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

# Waits until the completion file records job $1's end (at most 600 s).
wait_for_end() {
  local deadline=$((SECONDS + 600))
  until grep -q "^JobId=$1 " jobcomp.txt 2> /dev/null; do
    ((SECONDS < deadline)) || { echo "job $1 did not end" >&2; return 1; }
    sleep 0.02
  done
}

status=0
for layout in "${layouts[@]}"; do
  tasks=${layout%x*} cpus=${layout#*x}
  ratios=()
  for ((repetition = 0; repetition < ${BENCH_SLURM_REPETITIONS:-5}; repetition++)); do
    rm -rf local cluster
    start=$(now)
    "$study" run study.toml --out local --jobs 2 2> /dev/null
    middle=$(now)
    submitted=$("$study" submit study.toml --out cluster --tasks "$tasks" -- --cpus-per-task="$cpus")
    tables_job=$(sed -n 's/^submitted .* as job [0-9]* .* as job \([0-9]*\),$/\1/p' <<< "$submitted")
    wait_for_end "$tables_job"
    end=$(now)
    "$harness" wait-job "$state" "$tables_job" 60
    if ! cmp -s <(cut -d, -f1-30 local/runs.csv) <(cut -d, -f1-30 cluster/runs.csv); then
      echo "FAIL: the cluster's runs differ from the local ones"
      status=1
    fi
    turn=$(awk -v a="$start" -v b="$middle" -v c="$end" -v n="$layout" 'BEGIN {
      printf "%s: run --jobs 2 %.2f s, on the cluster %.2f s, ratio %.2f", n, b - a, c - b, (c - b) / (b - a) }')
    echo "$turn"
    ratios+=("${turn##* }")
  done
  printf '%s\n' "${ratios[@]}" | sort -n | awk -v n="$layout" '
    { r[NR] = $1 }
    END { printf "%s: ratio median %.2f, range %.2f-%.2f over %d (target <= 1.5)\n",
                 n, (r[int((NR + 1) / 2)] + r[int(NR / 2) + 1]) / 2, r[1], r[NR], NR }'
done
exit "$status"
