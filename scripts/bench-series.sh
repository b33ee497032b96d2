#!/usr/bin/env bash
# Size and speed of runs' time series (bench/series_bench.cpp): runs 100
# default runs from the study's replicate start states, keeps their series
# in per-run files, and measures the per-run files, series.nc of 16 runs
# (bytes per generation per run, target 4), the merge of the 100 runs'
# files into series.nc (target 3 s), its peak memory for 100 and for 1,000
# runs (target: the same), and the ways of storing the counts. Builds
# nothing.
#
#   scripts/bench-series.sh [BUILD_DIR]      (default: build)
#
# BENCH_SERIES_DIR names a folder to keep the runs' files in between
# calls (they take a few minutes to make); by default a temporary one.
# Exits with status 1 when a target or a check fails.
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."
build_dir=${1:-build}
bench=$(realpath "$build_dir/bench/series_bench")
[[ -x $bench ]] || { echo "missing $bench: build it first" >&2; exit 1; }
if [[ -n ${BENCH_SERIES_DIR:-} ]]; then
  work=$BENCH_SERIES_DIR
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
"$bench" "$work" --runs 100 --peak-runs 1000 --layouts
