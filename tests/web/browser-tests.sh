#!/usr/bin/env bash
# The pages' tests in a real browser (web/tests): the site that
# scripts/build-web.sh built, served by scripts/serve-web.sh and driven in
# Debian's Chromium, headless, through puppeteer-core. Where the site, the
# browser or its driver is missing, it says so and exits with 77, which
# CTest counts as skipped.
set -euo pipefail
cd "$(dirname "$0")/../.."
site=${PA_SITE_DIR:-build-web/site}
skip() {
  echo "The browser tests are skipped: $*"
  exit 77
}
[[ -f $site/engine/pa-web-engine.wasm ]] ||
  skip "there is no site with the engine in $site/ (scripts/build-web.sh builds it where the WebAssembly build is part of the checkout)"
command -v node > /dev/null || skip "Node.js is not installed (scripts/install-deps.sh --tests)"
[[ -x ${PA_CHROMIUM:-/usr/bin/chromium} ]] || skip "Chromium is not installed (scripts/install-deps.sh --tests)"
[[ -f web/node_modules/puppeteer-core/package.json ]] ||
  skip "puppeteer-core is not installed in web/node_modules (scripts/install-deps.sh --tests)"
exec node --test --test-concurrency=1 web/tests/
