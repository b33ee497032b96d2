#!/usr/bin/env bash
# The peak memory of a study's tables and figures against its number of
# points: a study of 1,000 points and one of 30,000 (a grid over migration
# and delta-c, one replicate of 2 generations per point, no logs, no
# series), run with every core; then `tables` and `plot` of each, under
# /usr/bin/time. Then, for reference, `tables` of the same two studies
# keeping their series, whose series.nc adds the netCDF writer's memory.
# Builds nothing.
#
#   scripts/bench-figures-memory.sh [BUILD_DIR]      (default: build)
#
# Prints each peak (resident, in kB), the time of each command, and the
# ratio of the two studies' peaks, which the figures are held to: within
# 10 % (at most 1.10). Exits with status 1 when a command fails.
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."
build_dir=${1:-build}
study=$(realpath "$build_dir/src/study/parochial-altruism-study")
[[ -x $study ]] || { echo "missing $study: build it first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

now() { date +%s.%N; }
seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }

# A grid of across x up points; its runs take a few seconds per thousand.
make_study() {
  local name=$1 across=$2 up=$3 every=$4
  cat > "$name.toml" <<EOF
name = "$name"
generations = 2
replicates = 1
logs = "none"
series-every = $every

[parameters]
migration = { from = 0.0, to = $(awk -v n="$across" 'BEGIN { printf "%.4f", (n - 1) * 0.001 }'), step = 0.001 }
delta-c = { from = 0.0, to = $(awk -v n="$up" 'BEGIN { printf "%.3f", (n - 1) * 0.01 }'), step = 0.01 }
EOF
  local start
  start=$(now)
  "$study" run "$name.toml" --out "$name" > /dev/null 2>&1
  echo "$name: $(tail -n +2 "$name/points.csv" | wc -l) points run in $(seconds_since "$start") s" >&2
}

# Peak resident memory (kB) and time of one command.
measure() {
  local start
  start=$(now)
  /usr/bin/time -f '%M' -o peak.txt "$study" "$@" > /dev/null 2> err.txt ||
    { echo "FAIL: $study $*: $(cat err.txt)" >&2; exit 1; }
  echo "$(tail -n 1 peak.txt) $(seconds_since "$start")"
}

make_study thousand 40 25 0
make_study thirty-thousand 300 100 0
make_study thousand-series 40 25 1
make_study thirty-thousand-series 300 100 1

read -r tables1 tablesTime1 <<< "$(measure tables thousand)"
read -r tables30 tablesTime30 <<< "$(measure tables thirty-thousand)"
read -r plot1 plotTime1 <<< "$(measure plot thousand)"
read -r plot30 plotTime30 <<< "$(measure plot thirty-thousand)"
read -r series1 seriesTime1 <<< "$(measure tables thousand-series)"
read -r series30 seriesTime30 <<< "$(measure tables thirty-thousand-series)"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
verdict() { awk -v r="$1" 'BEGIN { print (r <= 1.10) ? "met" : "NOT MET" }'; }
printf '%-36s%9s kB %7s s\n' "tables, 1,000 points:" "$tables1" "$tablesTime1"
printf '%-36s%9s kB %7s s\n' "tables, 30,000 points:" "$tables30" "$tablesTime30"
printf '%-36s%9s kB %7s s\n' "plot, 1,000 points:" "$plot1" "$plotTime1"
printf '%-36s%9s kB %7s s\n' "plot, 30,000 points:" "$plot30" "$plotTime30"
printf '%-36s%9s    (target <= 1.10: %s)\n' "tables, 30,000 / 1,000 points:" "$(ratio "$tables30" "$tables1")" \
  "$(verdict "$(ratio "$tables30" "$tables1")")"
printf '%-36s%9s    (target <= 1.10: %s)\n' "plot, 30,000 / 1,000 points:" "$(ratio "$plot30" "$plot1")" \
  "$(verdict "$(ratio "$plot30" "$plot1")")"
printf '%-36s%9s kB %7s s\n' "tables with series, 1,000 runs:" "$series1" "$seriesTime1"
printf '%-36s%9s kB %7s s\n' "tables with series, 30,000 runs:" "$series30" "$seriesTime30"
printf '%-36s%9s\n' "with series, 30,000 / 1,000 runs:" "$(ratio "$series30" "$series1")"
