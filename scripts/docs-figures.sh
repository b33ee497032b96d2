#!/usr/bin/env bash
# Remakes the figures the manual shows, with the programs themselves:
#   docs/run-figure.png    the default run of the batch command (--plot)
#   docs/study-figure.png  the study docs/examples/migration.toml (about a
#                          minute on two cores)
# Builds nothing.
#
#   scripts/docs-figures.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
batch=$build_dir/src/batch/parochial-altruism-batch
study=$build_dir/src/study/parochial-altruism-study
for program in "$batch" "$study"; do
  [[ -x $program ]] || { echo "missing $program: build it first" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$batch" --log /dev/null --plot docs/run-figure.png
echo "wrote docs/run-figure.png"
"$study" run docs/examples/migration.toml --out "$work/migration"
cp "$work/migration/figures/means-by-migration.png" docs/study-figure.png
echo "wrote docs/study-figure.png"
