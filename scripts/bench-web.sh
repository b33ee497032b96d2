#!/usr/bin/env bash
# A whole default run on the simulation page in headless Chromium against
# the batch command: both times and their ratio, the page's tasks over
# 50 ms on its main thread while it runs, and whether the two logs are the
# same. Needs the site (scripts/build-web.sh) and the browser tests' driver
# (scripts/install-deps.sh --tests); builds nothing.
#
#   scripts/bench-web.sh [BUILD_DIR] [REPEAT]
#
# BUILD_DIR (default build) holds the batch command; each side runs REPEAT
# times (default 3), taking turns, and the shortest time is kept.
set -euo pipefail
cd "$(dirname "$0")/.."
PA_BUILD_DIR=$(realpath "${1:-build}")
export PA_BUILD_DIR
exec node web/bench/simulation-page.mjs "${2:-3}"
