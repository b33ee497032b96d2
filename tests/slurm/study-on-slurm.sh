#!/usr/bin/env bash
# A study on a real one-node Slurm cluster, against the same study run on
# this machine: starts the cluster (one-node-slurm.sh), submits a small
# study with `parochial-altruism-study submit`, waits for it, and checks
# that every table, figure and run file equals the local run's, byte for
# byte (but for the seconds column). Then a task is cancelled half way,
# the study submitted again, and the result must again be complete and the
# same. Also checks the refusals: no sbatch on the PATH, and a submission
# the cluster refuses. Stops the cluster by its process ids, also when a
# check fails. Needs root; exits with 77 (skipped) otherwise.
#
#   study-on-slurm.sh STUDY_COMMAND [STATE_DIR]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
harness=$here/one-node-slurm.sh
study=$(realpath "${1:?usage: $0 STUDY_COMMAND [STATE_DIR]}")
if [[ $(id -u) != 0 ]]; then
  echo "skipped: the one-node cluster's daemons run as root and munge"
  exit 77
fi
state=${2:-$(mktemp -d)}
own_state=$([[ -n ${2:-} ]] && echo 0 || echo 1)

source "$here/checks.sh"

finish() {
  local rc=$?
  trap - EXIT INT TERM
  if ((failed > 0 || rc != 0)) && [[ -d $state/log ]]; then
    echo "--- daemon logs"
    "$harness" logs "$state" 20 || true
    for out in "$state"/work/*/slurm/*.out; do
      [[ -f $out ]] && { echo "--- $out"; tail -n 5 "$out"; }
    done
  fi
  "$harness" stop "$state" || true
  ((own_state)) && rm -rf -- "$state"
  ((rc == 0 && failed == 0)) || rc=1
  echo "$passed passed, $failed failed"
  exit "$rc"
}
trap finish EXIT
trap 'exit 130' INT TERM

started=$SECONDS
"$harness" start "$state" 120 >/dev/null
source "$state/env"

work=$state/work
rm -rf -- "$work"
mkdir -p "$work"
cd "$work"

# A study's files, each with its text; the seconds column of the records
# and of runs.csv left out, and the cluster's own job files too.
contents() {
  (cd "$1" && find . -type f ! -path './slurm/*' | sort | while read -r file; do
    echo "== $file"
    case $file in
      ./runs.csv | ./runs/*.csv) awk -F, '{ NF--; print }' OFS=, "$file" ;;
      *) cat "$file" ;;
    esac
  done)
}

# The job ids that submit printed.
jobs_of() { sed -n 's/^submitted .* as job \([0-9]*\) .* as job \([0-9]*\),$/\1 \2/p' "$1"; }

wait_for() {
  local job
  for job in "$@"; do "$harness" wait-job "$state" "$job" 300; done
}

cat > small.toml <<'EOF'
name = "small"
generations = 2000
replicates = 4

[parameters]
migration = [0.1, 0.3]
EOF

# The same study, here and on the cluster, in a folder whose name holds a
# '%' that sbatch must not read as a pattern; `tables` is run again and
# again while the tasks run, and neither breaks them nor fails.
"$study" run small.toml --out local --jobs 2 2> local.err
cluster='cluster-%j'
"$study" submit small.toml --out "$cluster" --tasks 4 > submit.out
read -r array tables <<<"$(jobs_of submit.out)"
check "submit printed both job ids (${array:-none} ${tables:-none})" test -n "${array:-}" -a -n "${tables:-}"
check "and the command that shows progress" grep -q "status" submit.out
tables_failed=0 tables_during=0
while squeue -h -j "$array" 2>/dev/null | grep -q .; do
  "$study" tables "$cluster" 2> tables-during.err || { tables_failed=1; cat tables-during.err; }
  tables_during=$((tables_during + 1))
  sleep 0.1
done
check "tables ran $tables_during times while the tasks ran, and never failed" test "$tables_failed" = 0
wait_for "$array" "$tables"
states() { "$harness" job-states "$state" "$1"; "$harness" job-states "$state" "$2"; }
check "every task and the tables' job completed" \
  test "$(states "$array" "$tables" | awk '{print $2}' | sort -u)" = COMPLETED
check "the cluster's study equals the local one" cmp -s <(contents local) <(contents "$cluster")
check "status counts the runs of every task" grep -q "8 of 8 runs done" <("$study" status "$cluster")
check "each task's output is where the manual says, '%' and all" \
  test -e "$cluster/slurm/task-0.out" -a -e "$cluster/slurm/task-3.out" -a -e "$cluster/slurm/tables.out"

# Three tasks of two runs each (two of three on a machine of two CPUs, so
# that each has a CPU of its own), started together: each takes the runs
# lock shared from its start and waits for no other, so that they run side
# by side, and all end within 1.5 times the longest one's time. When a task
# did its runs follows from their records: a run ended when its record was
# written, and began its `seconds` before; runs P T to P T + P - 1 are task
# T's, for P runs a task.
cat > side.toml <<'EOF'
name = "side"
generations = 100000
replicates = 6
logs = "none"
series-every = 0
EOF
side_tasks=$(( $(nproc) >= 3 ? 3 : 2 ))
per_task=$(( 6 / side_tasks ))
"$study" submit side.toml --out side --tasks "$side_tasks" > submit-side.out
read -r array tables <<<"$(jobs_of submit-side.out)"
wait_for "$array" "$tables"
check "the $side_tasks tasks side by side completed" \
  test "$(states "$array" "$tables" | awk '{print $2}' | sort -u)" = COMPLETED
check "and none waited for another" bash -c "! grep -q waiting side/slurm/task-*.out"
read -r overlapped together longest within < <(tail -n +2 side/runs.csv | while IFS= read -r row; do
  run=${row%%,*} seconds=${row##*,} rest=${row%,*}
  echo "$((run / per_task)) $(stat -c %.9Y "side/runs/run-${rest##*,}.csv") $seconds"
done | awk '{ s = $2 - $3; if (!($1 in start) || s < start[$1]) start[$1] = s; if ($2 > end[$1]) end[$1] = $2 }
  END { first = 1e300; last = -1e300; latest = -1e300; earliest = 1e300; longest = 0
        for (t in start) {
          if (start[t] < first) first = start[t]; if (end[t] > last) last = end[t]
          if (start[t] > latest) latest = start[t]; if (end[t] < earliest) earliest = end[t]
          if (end[t] - start[t] > longest) longest = end[t] - start[t]
        }
        printf "%d %.2f %.2f %d\n", latest < earliest, last - first, longest, last - first <= 1.5 * longest }') || true
check "each task began its runs before any other had ended its own" test "${overlapped:-0}" = 1
check "together in ${together:-?} s, within 1.5 times the longest task's ${longest:-?} s" test "${within:-0}" = 1

# A task cancelled half way: its runs are redone by a second submission.
cat > longer.toml <<'EOF'
name = "longer"
generations = 12000
replicates = 4

[parameters]
migration = [0.1, 0.3]
EOF
"$study" run longer.toml --out local-longer --jobs 2 2> /dev/null
"$study" submit longer.toml --out cancelled --tasks 4 > submit2.out
read -r array tables <<<"$(jobs_of submit2.out)"
for ((i = 0; i < 300; ++i)); do
  squeue -h -j "${array}_1" -t RUNNING 2>/dev/null | grep -q . && break
  sleep 0.1
done
scancel "${array}_1"
wait_for "$array" "$tables"
check "the cancelled task left runs undone" bash -c "! grep -q '8 of 8 runs done' <('$study' status cancelled)"
"$study" submit longer.toml --out cancelled --tasks 4 > submit3.out
read -r array tables <<<"$(jobs_of submit3.out)"
wait_for "$array" "$tables"
check "submitted again, the study is complete" grep -q "8 of 8 runs done" <("$study" status cancelled)
check "and equals the local one" cmp -s <(contents local-longer) <(contents cancelled)

# Refusals: nothing is written beyond the folder's slurm/.
set +e
PATH=/nonexistent "$study" submit small.toml --out no-sbatch --tasks 2 > /dev/null 2> no-sbatch.err
status=$?
set -e
check "without sbatch on the PATH, status 1" test "$status" = 1
check "and a message that says so" grep -q "sbatch was not found" no-sbatch.err
check "and nothing written" test ! -e no-sbatch
set +e
"$study" submit small.toml --out refused --tasks 2 -- --partition=no-such-partition > /dev/null 2> refused.err
status=$?
set -e
check "a refused submission, status 1" test "$status" = 1
check "with sbatch's reason" grep -q "Invalid partition" refused.err
check "and nothing but slurm/ in the folder" test "$(ls -A refused)" = slurm

echo "took $((SECONDS - started)) s"
