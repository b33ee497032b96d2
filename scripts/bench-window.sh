#!/usr/bin/env bash
# Times a whole default run (50000 generations) from the desktop program's
# window against the batch command with the same parameters, and checks that
# both write the same log, byte for byte. Builds nothing.
#
#   scripts/bench-window.sh [BUILD_DIR] [--xvfb] [--repeat N]
#
# BUILD_DIR, relative to the project's folder, defaults to build. The window
# runs under the headless offscreen platform, or with --xvfb on a virtual X
# display. It presses Setup first, so that both plot windows are on the
# screen and repainted during the run.
# Each time is the wall-clock time of the whole process, start-up included;
# the two programs take turns N times (default 3) and the shortest time of
# each is kept, which is the one least disturbed by other work on the machine.
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."

build_dir=build
use_xvfb=no
repeat=3
while (($#)); do
  case "$1" in
    --xvfb) use_xvfb=yes ;;
    --repeat) repeat=$2; shift ;;
    -h|--help) sed -n '2,14p' "$self" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) build_dir=$1 ;;
  esac
  shift
done
desktop=$(realpath "$build_dir/src/ui/parochial-altruism")
batch=$(realpath "$build_dir/src/batch/parochial-altruism-batch")
for program in "$desktop" "$batch"; do
  [[ -x $program ]] || { echo "missing $program: build it first" >&2; exit 1; }
done
if [[ $use_xvfb == yes && -z ${BENCH_UNDER_XVFB:-} ]]; then
  # Once more on a virtual display, started once for all the timed runs.
  BENCH_UNDER_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$self" "$build_dir" --xvfb --repeat "$repeat"
fi
if [[ $use_xvfb == yes ]]; then
  platform=Xvfb
  window_command=(env QT_QPA_PLATFORM=xcb "$desktop")
else
  platform=offscreen
  window_command=(env QT_QPA_PLATFORM=offscreen "$desktop")
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/window" "$work/batch"

now() { date +%s.%N; }
# Seconds taken by the command given, run in the folder given.
timed() {
  local folder=$1; shift
  local start; start=$(now)
  (cd "$folder" && "$@" > /dev/null 2>&1)
  awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'
}
shorter() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

batch_seconds=""
window_seconds=""
for ((i = 0; i < repeat; ++i)); do
  batch_seconds=$(shorter "$batch_seconds" "$(timed "$work/batch" "$batch")")
  window_seconds=$(shorter "$window_seconds" \
    "$(PA_DESKTOP_SCRIPT="setup; run; exit" timed "$work/window" "${window_command[@]}")")
done

if cmp -s "$work/window/logout.txt" "$work/batch/logout.txt"; then
  logs="identical, $(wc -l < "$work/batch/logout.txt") lines"
else
  logs="DIFFERENT"
fi

printf '%-20s%6.2f s\n' "batch command:" "$batch_seconds"
printf '%-20s%6.2f s\n' "window, $platform:" "$window_seconds"
awk -v w="$window_seconds" -v b="$batch_seconds" 'BEGIN { printf "%-20s%6.2f\n", "ratio:", w / b }'
printf '%-20s%s\n' "logs:" "$logs"
[[ $logs != DIFFERENT ]]
