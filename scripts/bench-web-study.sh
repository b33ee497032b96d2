#!/usr/bin/env bash
# A study of 32 runs on the study page in headless Chromium on 4 workers
# against 1 (web/bench/study-page.mjs): both times, their ratio, and
# whether both give the same points.csv. Needs the site
# (scripts/build-web.sh) and the browser tests' driver
# (scripts/install-deps.sh --tests); builds nothing.
#
#   scripts/bench-web-study.sh [REPEAT] [GENERATIONS]
#
# Each side runs REPEAT times (default 3), taking turns, the shortest time
# kept; each run has GENERATIONS generations (default 5000).
set -euo pipefail
cd "$(dirname "$0")/.."
exec node web/bench/study-page.mjs "${1:-3}" "${2:-5000}"
