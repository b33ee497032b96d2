#!/usr/bin/env bash
# Starts and stops a real one-node Slurm cluster for tests: munged,
# slurmctld and slurmd are started in the background by this script (no
# service manager needed), reach each other over the loopback address, and
# keep every file they write inside one state folder.
#
#   one-node-slurm.sh start STATE_DIR [TIMEOUT]
#       Installs the Debian packages if missing, writes STATE_DIR/slurm.conf,
#       starts the three daemons and waits up to TIMEOUT seconds (default 60)
#       until the node is idle. Writes "export SLURM_CONF=..." into
#       STATE_DIR/env and prints it on standard output, so that
#           one-node-slurm.sh start "$dir" && source "$dir/env"
#       points the Slurm commands at the cluster (with set -e, prefer this
#       to eval "$(...)", whose failure would go unnoticed). Progress goes
#       to standard error. A cluster already running from STATE_DIR is
#       reused; if the start fails, whatever it started is stopped again.
#   one-node-slurm.sh stop STATE_DIR [TIMEOUT]
#       Cancels the cluster's jobs, then stops the daemons by their recorded
#       process ids: TERM, then KILL after TIMEOUT seconds (default 15).
#       Safe after a partial start, and when nothing runs.
#   one-node-slurm.sh status STATE_DIR
#       Exits 0 when all three daemons run and the node answers.
#   one-node-slurm.sh wait-job STATE_DIR JOBID [TIMEOUT]
#       Waits until the job, and every task of it if it is an array, has
#       left the queue (default 120 s). Exits 1 on timeout.
#   one-node-slurm.sh job-states STATE_DIR JOBID
#       Prints one line "ID STATE EXIT_CODE" for the job, or for each task
#       of an array ("7_0 COMPLETED 0:0"), for jobs that ended recently.
#   one-node-slurm.sh logs STATE_DIR
#       Prints the end of each daemon's log.
#
# Settings from the environment, for start:
#   ONE_NODE_SLURM_CPUS   CPUs the node offers (default: nproc); more than
#                         there are lets more tasks run side by side
#   ONE_NODE_SLURM_PORT   first port tried for slurmctld (default 6817);
#                         slurmd takes the next one, and a busy pair is skipped
#
# What tests can rely on (Slurm 22.05 as in Debian 12):
#   - Job ids start at 1 again with every start.
#   - Each task of an array has a job id of its own (SLURM_JOB_ID); the
#     array's is SLURM_ARRAY_JOB_ID, the task's index SLURM_ARRAY_TASK_ID,
#     the number of tasks SLURM_ARRAY_TASK_COUNT.
#   - A running task that is cancelled ends CANCELLED with exit code 0:15
#     (its script gets TERM, then KILL 2 s later); a task cancelled before
#     it started leaves no record at all.
#   - Ended jobs stay visible to scontrol (and job-states) for 300 s; each
#     job's end is also written to STATE_DIR/jobcomp.txt.
#
# The state folder is made readable to all (munged, which runs as the munge
# user, keeps its key and socket in it). Its path must not contain white
# space (slurm.conf cannot quote it), and its parent folders must be
# searchable by all and not writable by others unless they have the sticky
# bit, like /tmp: munged refuses an insecure key or socket.
set -euo pipefail

readonly DAEMONS=(munged slurmctld slurmd)
readonly PACKAGES=(munge slurmctld slurmd slurm-client)
readonly PARTITION=main

say() { printf 'one-node-slurm: %s\n' "$*" >&2; }
die() { say "error: $*"; exit 1; }

usage() {
  sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0" >&2
  exit 2
}

# --- packages ---------------------------------------------------------------

install_packages() {
  local missing=() p
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  [[ $(id -u) == 0 ]] || die "packages missing (${missing[*]}) and not root to install them"
  say "installing ${missing[*]}"
  # The packages' maintainer scripts would start the system's own munged,
  # slurmctld and slurmd through their init scripts; a policy file keeps
  # them from doing so while we install (only if there is none already).
  local policy=/usr/sbin/policy-rc.d own_policy=0
  if [[ ! -e $policy ]]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod 755 "$policy"
    own_policy=1
  fi
  local rc=0
  {
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq &&
      apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
  } >&2 || rc=$?
  ((own_policy)) && rm -f "$policy"
  ((rc == 0)) || die "apt-get failed to install ${missing[*]}"
}

# --- state folder -------------------------------------------------------------

# Sets the globals for the state folder $1 (made absolute); with "create"
# as $2 the folder is made when missing.
set_paths() {
  [[ -n ${1:-} ]] || usage
  if [[ ${2:-} == create ]]; then
    mkdir -p -- "$1"
  elif [[ ! -d $1 ]]; then
    die "no state folder $1"
  fi
  STATE=$(cd -- "$1" && pwd -P)
  [[ $STATE != *[[:space:]]* ]] || die "state folder path has white space: $STATE"
  CONF=$STATE/slurm.conf
  ENV_FILE=$STATE/env
  PID_DIR=$STATE/pid
  LOG_DIR=$STATE/log
  MUNGE_DIR=$STATE/munge
  MUNGE_SOCKET=$MUNGE_DIR/munge.socket.2
  ((${#MUNGE_SOCKET} < 100)) || die "state folder path too long for a socket: $MUNGE_SOCKET"
}

export_conf() { export SLURM_CONF=$CONF; }

# Whether process $1 exists and has not exited (an exited process stays a
# zombie until its parent reaps it).
running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [[ ${stat%% *} != Z ]]
}

# The recorded process id of daemon $1, if that process still runs and is
# still the one we started (its command line names our state folder);
# nothing otherwise. This keeps a reused process id from being signalled.
live_pid() {
  local file=$PID_DIR/$1 pid cmdline
  [[ -s $file ]] || return 0
  pid=$(<"$file")
  [[ $pid =~ ^[0-9]+$ ]] && running "$pid" || return 0
  cmdline=$(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline") || return 0
  [[ $cmdline == *"$1"* && $cmdline == *"$STATE/"* ]] || return 0
  echo "$pid"
}

# Processes of slurmstepd (one per job step) that work for our slurmd: they
# keep the working folder slurmd was started in, our spool folder.
stepd_pids() {
  local d pid cwd
  for d in /proc/[0-9]*; do
    pid=${d#/proc/}
    [[ $(cat "$d/comm" 2>/dev/null) == slurmstepd ]] || continue
    cwd=$(readlink "$d/cwd" 2>/dev/null) || continue
    [[ $cwd == "$STATE/spool"* ]] && echo "$pid"
  done
  return 0
}

# All descendants of the given processes (read from /proc, as a fresh
# system may have no ps).
descendants() {
  local d stat ppid
  for d in /proc/[0-9]*; do
    stat=$(cat "$d/stat" 2>/dev/null) || continue
    stat=${stat##*) }   # the name in parentheses may hold spaces
    read -r _ ppid _ <<<"$stat"
    echo "${d#/proc/} $ppid"
  done | awk -v roots="$*" '
    { parent[$1] = $2 }
    END {
      n = split(roots, r, " ")
      for (i = 1; i <= n; i++) keep[r[i]] = 1
      do {
        grew = 0
        for (p in parent)
          if (!(p in keep) && (parent[p] in keep)) { keep[p] = 1; grew = 1; print p }
      } while (grew)
    }'
}

node_name() { hostname -s; }

node_state() {
  scontrol -o show node "$(node_name)" 2>/dev/null |
    sed -n 's/.*[[:space:]]State=\([^[:space:]]*\).*/\1/p'
}

# A free TCP port pair on the loopback address, starting at $1.
free_port_pair() {
  local port=$1
  while ((port < 65000)); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null &&
       ! (exec 3<>"/dev/tcp/127.0.0.1/$((port + 1))") 2>/dev/null; then
      echo "$port"
      return
    fi
    port=$((port + 2))
  done
  die "no free port pair found"
}

write_conf() {
  local node cpus mem_mb port
  node=$(node_name)
  [[ -n $node ]] || die "hostname -s printed nothing"
  cpus=${ONE_NODE_SLURM_CPUS:-$(nproc)}
  mem_mb=$(awk '/^MemTotal:/ {print int($2 / 1024)}' /proc/meminfo)
  # Leave some memory to the system; slurmd need not find all it is told.
  mem_mb=$((mem_mb > 1024 ? mem_mb - 512 : mem_mb / 2))
  port=$(free_port_pair "${ONE_NODE_SLURM_PORT:-6817}")
  cat >"$CONF" <<EOF
# One-node cluster for tests, written by one-node-slurm.sh.
ClusterName=onenode
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=root
SlurmdUser=root
MailProg=/bin/true
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$MUNGE_SOCKET

StateSaveLocation=$STATE/ctld
SlurmdSpoolDir=$STATE/spool
SlurmctldPidFile=$STATE/run/slurmctld.pid
SlurmdPidFile=$STATE/run/slurmd.pid
SlurmctldLogFile=$LOG_DIR/slurmctld.log
SlurmdLogFile=$LOG_DIR/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
PlugStackConfig=$STATE/plugstack.conf

# No cgroups and no accounting daemon here.
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/filetxt
JobCompLoc=$STATE/jobcomp.txt
MpiDefault=none

# Several one-CPU tasks side by side on the one node.
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/backfill
SchedulerParameters=batch_sched_delay=0,sched_interval=2,bf_interval=1
# An epilog, as most clusters run one. slurmctld schedules as soon as an
# epilog reports its end; without one it finds a job's dependency fulfilled
# only at its next pass, up to a second after the job it waits for.
Epilog=/bin/true

# Short waits; ended jobs stay visible to scontrol for MinJobAge seconds.
ReturnToService=2
SlurmctldTimeout=30
SlurmdTimeout=60
MessageTimeout=5
TCPTimeout=2
KillWait=2
UnkillableStepTimeout=30
InactiveLimit=0
Waittime=0
MinJobAge=300

# The node is taken as configured, whatever slurmd detects.
SlurmdParameters=config_overrides
NodeName=$node NodeAddr=127.0.0.1 NodeHostname=$node CPUs=$cpus Sockets=1 CoresPerSocket=$cpus ThreadsPerCore=1 RealMemory=$mem_mb State=UNKNOWN
PartitionName=$PARTITION Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
  : >"$STATE/plugstack.conf"
}

make_munge_key() {
  local key=$MUNGE_DIR/munge.key
  if command -v mungekey >/dev/null; then
    setpriv --reuid=munge --regid=munge --clear-groups -- \
      mungekey --create --keyfile="$key" >&2
  else
    dd if=/dev/urandom of="$key" bs=1024 count=1 status=none
    chown munge:munge "$key"
  fi
  chmod 0400 "$key"
}

# Starts "${@:3}" in the background as daemon $1, in folder $2 (which its
# job steps inherit), logging to a file of its own.
spawn() {
  local name=$1 dir=$2
  shift 2
  (cd "$dir" && exec "$@") </dev/null >>"$LOG_DIR/$name.out" 2>&1 &
  echo $! >"$PID_DIR/$name"
  # Until the forked shell has become the daemon, its command line is ours.
  local tries=0
  while [[ -z $(live_pid "$name") ]] && ((tries++ < 50)) && running $!; do
    sleep 0.1
  done
}

# Fails with the daemon's log when daemon $1 is no longer running.
require_alive() {
  [[ -n $(live_pid "$1") ]] && return 0
  say "$1 exited; end of its logs:"
  tail -n 20 "$LOG_DIR/$1.out" "$LOG_DIR/$1.log" "$MUNGE_DIR/munged.log" 2>/dev/null |
    sed 's/^/  /' >&2 || true
  return 1
}

# Waits until command "${@:3}" succeeds, at most until $deadline; $1 names
# what we wait for, $2 the daemon that must stay alive meanwhile.
wait_for() {
  local what=$1 daemon=$2
  shift 2
  until "$@" >/dev/null 2>&1; do
    require_alive "$daemon" || return 1
    if ((SECONDS >= deadline)); then
      say "timed out waiting for $what"
      return 1
    fi
    sleep 0.5
  done
}

node_is_idle() { [[ $(node_state) == IDLE ]]; }

munge_works() {
  munge -n -S "$MUNGE_SOCKET" | unmunge -S "$MUNGE_SOCKET"
}

start_daemons() {
  rm -rf -- "$PID_DIR" "$LOG_DIR" "$MUNGE_DIR" "$STATE/run" "$STATE/ctld" \
            "$STATE/spool" "$STATE/jobcomp.txt" "$ENV_FILE"
  mkdir -p "$PID_DIR" "$LOG_DIR" "$STATE/run" "$STATE/ctld" "$STATE/spool"
  # munged runs as the munge user: it must reach its folder, which it wants
  # to own and nobody else to write to.
  chmod 755 "$STATE"
  install -d -o munge -g munge -m 0755 "$MUNGE_DIR"
  make_munge_key
  write_conf
  export_conf

  say "starting munged"
  spawn munged "$MUNGE_DIR" setpriv --reuid=munge --regid=munge --clear-groups -- \
    munged --foreground --force --num-threads=2 \
    --socket="$MUNGE_SOCKET" --key-file="$MUNGE_DIR/munge.key" \
    --pid-file="$MUNGE_DIR/munged.pid" --log-file="$MUNGE_DIR/munged.log" \
    --seed-file="$MUNGE_DIR/munged.seed"
  wait_for "munged" munged munge_works

  say "starting slurmctld"
  spawn slurmctld "$STATE/ctld" slurmctld -D -c -f "$CONF"
  wait_for "slurmctld to answer" slurmctld scontrol ping

  say "starting slurmd"
  spawn slurmd "$STATE/spool" slurmd -D -c -f "$CONF" -N "$(node_name)"
  wait_for_idle_node
}

wait_for_idle_node() {
  if ! wait_for "node $(node_name) to be idle" slurmd node_is_idle; then
    scontrol show node "$(node_name)" 2>&1 | grep -E 'State=|Reason=' | sed 's/^ */  /' >&2 || true
    return 1
  fi
}

cmd_start() {
  [[ $(id -u) == 0 ]] || die "start needs root (the daemons run as root and munge)"
  set_paths "${1:-}" create
  local timeout=${2:-60} deadline
  deadline=$((SECONDS + timeout))
  install_packages
  if cluster_running; then
    export_conf
    say "already running from $STATE"
    wait_for_idle_node || die "the running cluster's node is not idle"
  else
    stop_all 5
    # Whatever the start leaves running when it fails is stopped again.
    trap 'say "start failed; stopping what was started"; stop_all 5' EXIT
    trap 'exit 130' INT TERM
    start_daemons
    trap - EXIT INT TERM
  fi
  echo "export SLURM_CONF=$CONF" >"$ENV_FILE"
  say "node $(node_name) idle; environment in $ENV_FILE"
  cat "$ENV_FILE"
}

cluster_running() {
  local d
  [[ -f $CONF ]] || return 1
  for d in "${DAEMONS[@]}"; do
    [[ -n $(live_pid "$d") ]] || return 1
  done
}

# Sends TERM to daemon $1, then KILL after $2 seconds.
stop_daemon() {
  local name=$1 timeout=$2 pid end
  pid=$(live_pid "$name")
  if [[ -n $pid ]]; then
    kill -TERM "$pid" 2>/dev/null || true
    end=$((SECONDS + timeout))
    while [[ -n $(live_pid "$name") ]] && ((SECONDS < end)); do
      sleep 0.2
    done
    if [[ -n $(live_pid "$name") ]]; then
      say "$name (pid $pid) did not stop; killing it"
      kill -KILL "$pid" 2>/dev/null || true
      sleep 0.2
    fi
    # Reap it when it is our own child (the start failed part way).
    wait "$pid" 2>/dev/null || true
  fi
  rm -f "$PID_DIR/$name"
}

# Cancels every job of the cluster and waits (briefly) until they are gone;
# then kills what may be left of their steps.
stop_jobs() {
  local timeout=$1 end jobs pids
  if [[ -f $CONF && -n $(live_pid slurmctld) ]]; then
    export_conf
    mapfile -t jobs < <(squeue -h -o %F 2>/dev/null | sort -u)
    if ((${#jobs[@]})); then
      say "cancelling the cluster's jobs"
      scancel --quiet "${jobs[@]}" 2>/dev/null || true
      end=$((SECONDS + timeout))
      while [[ -n $(squeue -h -o %i 2>/dev/null) ]] && ((SECONDS < end)); do
        sleep 0.5
      done
    fi
  fi
  mapfile -t pids < <(stepd_pids)
  if ((${#pids[@]})); then
    say "killing left-over job steps: ${pids[*]}"
    mapfile -t -O "${#pids[@]}" pids < <(descendants "${pids[@]}")
    kill -KILL "${pids[@]}" 2>/dev/null || true
  fi
}

stop_all() {
  local timeout=$1
  [[ -d $STATE ]] || return 0
  stop_jobs "$timeout"
  stop_daemon slurmd "$timeout"
  stop_daemon slurmctld "$timeout"
  stop_daemon munged "$timeout"
  rm -f "$ENV_FILE"
}

cmd_stop() {
  [[ -d ${1:-} ]] || { say "nothing to stop"; return 0; }
  set_paths "${1:-}"
  stop_all "${2:-15}"
  say "stopped"
}

cmd_status() {
  set_paths "${1:-}"
  local d ok=0
  for d in "${DAEMONS[@]}"; do
    if [[ -n $(live_pid "$d") ]]; then
      say "$d: running (pid $(live_pid "$d"))"
    else
      say "$d: not running"
      ok=1
    fi
  done
  if ((ok == 0)); then
    export_conf
    say "node $(node_name): $(node_state)"
  fi
  return "$ok"
}

cmd_wait_job() {
  set_paths "${1:-}"
  local job=${2:?job id}
  local timeout=${3:-120} end
  export_conf
  end=$((SECONDS + timeout))
  # squeue lists pending, running and completing jobs (and array tasks)
  # only. It fails for a job that slurmctld has already forgotten, which
  # also means the job is gone; other failures are waited out.
  local out
  while :; do
    if out=$(squeue -h -j "$job" -o %i 2>&1); then
      [[ -n $out ]] || return 0
    elif [[ $out == *"Invalid job id"* ]]; then
      return 0
    fi
    if ((SECONDS >= end)); then
      say "job $job has not left the queue after ${timeout}s:"
      printf '%s\n' "$out" >&2
      return 1
    fi
    sleep 0.5
  done
}

cmd_job_states() {
  set_paths "${1:-}"
  local job=${2:?job id}
  export_conf
  # Each record of "scontrol -o show job" is one line; an array's tasks are
  # records of their own.
  scontrol -o show job "$job" | awk '
    {
      id = ""; task = ""; state = ""; code = ""
      for (i = 1; i <= NF; i++) {
        split($i, kv, "=")
        if (kv[1] == "JobId") id = kv[2]
        else if (kv[1] == "ArrayJobId") id = kv[2]
        else if (kv[1] == "ArrayTaskId") task = kv[2]
        else if (kv[1] == "JobState") state = kv[2]
        else if (kv[1] == "ExitCode") code = kv[2]
      }
      print (task == "" ? id : id "_" task), state, code
    }' | sort -t_ -k2,2n
}

cmd_logs() {
  set_paths "${1:-}"
  local f
  for f in "$LOG_DIR"/*.out "$LOG_DIR"/*.log "$MUNGE_DIR/munged.log"; do
    [[ -f $f ]] || continue
    echo "== $f"
    tail -n "${2:-40}" "$f"
  done
}

main() {
  local cmd=${1:-}
  shift || true
  case $cmd in
    start) cmd_start "$@" ;;
    stop) cmd_stop "$@" ;;
    status) cmd_status "$@" ;;
    wait-job) cmd_wait_job "$@" ;;
    job-states) cmd_job_states "$@" ;;
    logs) cmd_logs "$@" ;;
    *) usage ;;
  esac
}

main "$@"
