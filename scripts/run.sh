#!/usr/bin/env bash
# Installs what is needed, builds the desktop program (and nothing else:
# the tests and benchmarks are built by scripts/test.sh and scripts/bench.sh),
# and starts it. It needs a display; without one, use the batch command.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
BUILD_TARGETS=parochial-altruism scripts/build.sh
exec build/src/ui/parochial-altruism "$@"
