#!/usr/bin/env bash
# Makes docs/screenshot.png: the desktop program during a default run, with
# both plot windows open, on a virtual X display (Xvfb). Builds nothing.
#
#   scripts/screenshot.sh [BUILD_DIR]     (default: build)
#
# The program is driven by its hidden automation (PA_DESKTOP_SCRIPT): it
# presses Setup and Run, takes the picture of the screen at the start of
# generation 30600, and then presses Exit. The run's log goes to a
# temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build}
desktop=$(realpath "$build_dir/src/ui/parochial-altruism")
[[ -x $desktop ]] || { echo "missing $desktop: build it first" >&2; exit 1; }
mkdir -p docs
picture=$(realpath docs)/screenshot.png

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -f "$picture"
# The screen just holds the main window and the two plot windows.
(cd "$work" && PA_DESKTOP_SCRIPT="setup; generation 30600 grab $picture; generation 30600 exit; run" \
   xvfb-run -a -s "-screen 0 952x456x24" "$desktop")
[[ -s $picture ]] || { echo "no picture was taken" >&2; exit 1; }
echo "wrote $picture"
