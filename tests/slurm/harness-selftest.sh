#!/usr/bin/env bash
# Self-test of one-node-slurm.sh: starts the one-node cluster, runs an array
# of four tasks and a job that depends on all of them, checks what they
# wrote and in which order, and stops the cluster again (also when a check
# fails or the test is interrupted). Needs root (the daemons run as root
# and munge). Takes a few seconds.
#
#   harness-selftest.sh [STATE_DIR]
#
# Without STATE_DIR a temporary folder is used and removed afterwards.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
harness=$here/one-node-slurm.sh

if [[ -n ${1:-} ]]; then
  state=$1
  own_state=0
else
  state=$(mktemp -d)
  own_state=1
fi

source "$here/checks.sh"

daemon_pids=()
finish() {
  local rc=$?
  trap - EXIT INT TERM
  if ((failed > 0 || rc != 0)) && [[ -d $state/log ]]; then
    echo "--- daemon logs"
    "$harness" logs "$state" 20 || true
  fi
  "$harness" stop "$state" || true
  # Nothing the cluster ran may be left running.
  local pid left=()
  for pid in "${daemon_pids[@]}"; do
    [[ -r /proc/$pid/stat && $(awk '{print $3}' "/proc/$pid/stat") != Z ]] && left+=("$pid")
  done
  if ((${#left[@]})); then
    failed=$((failed + 1))
    echo "FAILED: daemons still running after stop: ${left[*]}"
  elif ((${#daemon_pids[@]})); then
    passed=$((passed + 1))
    echo "ok: no daemon left after stop"
  fi
  ((own_state)) && rm -rf -- "$state"
  ((rc == 0 && failed == 0)) || rc=1
  echo "$passed passed, $failed failed"
  exit "$rc"
}
trap finish EXIT
trap 'exit 130' INT TERM

started=$SECONDS
"$harness" start "$state" 60 >/dev/null
source "$state/env"
daemon_pids=("$(cat "$state/pid/munged")" "$(cat "$state/pid/slurmctld")" "$(cat "$state/pid/slurmd")")
check "cluster answers" "$harness" status "$state"

work=$state/work
rm -rf -- "$work"
mkdir -p "$work"
cd "$work"

cat >task.sh <<'EOF'
#!/bin/bash
out=task.$SLURM_ARRAY_TASK_ID
echo "id=$SLURM_ARRAY_TASK_ID count=$SLURM_ARRAY_TASK_COUNT array=$SLURM_ARRAY_JOB_ID" >"$out"
echo "start=$(date +%s.%N)" >>"$out"
sleep 1
echo "end=$(date +%s.%N)" >>"$out"
EOF
cat >after.sh <<'EOF'
#!/bin/bash
echo "start=$(date +%s.%N)" >after.out
EOF

array=$(sbatch --parsable --array=0-3 --cpus-per-task=1 -o 'slurm-%A_%a.out' task.sh)
check "array job id is a number ($array)" test -n "$array" -a -z "${array//[0-9]/}"
dependent=$(sbatch --parsable --dependency="afterany:$array" -o 'slurm-%j.out' after.sh)
check "dependent job id is a number ($dependent)" test -n "$dependent" -a -z "${dependent//[0-9]/}"

check "array left the queue" "$harness" wait-job "$state" "$array" 60
check "dependent job left the queue" "$harness" wait-job "$state" "$dependent" 30

for k in 0 1 2 3; do
  check "task $k saw its index, the task count and the array id" \
    grep -qx "id=$k count=4 array=$array" "task.$k"
done

states=$("$harness" job-states "$state" "$array")
expected=$(printf '%s_%s COMPLETED 0:0\n' "$array" 0 "$array" 1 "$array" 2 "$array" 3)
check "all four tasks completed" test "$states" = "$expected"
check "dependent job completed" test "$("$harness" job-states "$state" "$dependent")" = "$dependent COMPLETED 0:0"

last_end=$(cat task.* 2>/dev/null | sed -n 's/^end=//p' | sort -g | tail -n 1)
dep_start=$(sed -n 's/^start=//p' after.out 2>/dev/null || true)
check "dependent job started after the last task ended" \
  awk -v a="${last_end:-x}" -v b="${dep_start:-y}" 'BEGIN { exit !(a + 0 > 0 && b + 0 >= a + 0) }'

set +e
refusal=$(sbatch --parsable --partition=no-such-partition --wrap true 2>&1)
refused=$?
set -e
check "sbatch refuses an unknown partition with a non-zero status" test "$refused" -ne 0
check "and says why" grep -q "Invalid partition" <<<"$refusal"

echo "cluster run took $((SECONDS - started)) s"
