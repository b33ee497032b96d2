#!/usr/bin/env bash
# Installs what is needed, builds (with the site of the browser pages,
# scripts/build-web.sh), and runs every test; then the engine's
# suite with the software extended type in place of the x87's long double
# (PA_SOFT_EXTENDED=ON), which must give every golden log and digest; then
# builds the engine, the batch command and their tests for aarch64, Windows
# and WebAssembly and runs them under qemu-user, Wine and node; then builds
# and runs every test once more under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

scripts/build.sh
# The site, for the browser tests, where the checkout has the engine's
# WebAssembly build; without it those tests are skipped.
if [[ -x scripts/build-cross.sh ]]; then
  scripts/build-web.sh
else
  echo "This checkout has no WebAssembly build (scripts/build-cross.sh): the browser tests will be skipped"
fi
ctest --test-dir build --output-on-failure -j "$jobs"

BUILD_DIR=build-soft BUILD_TARGETS="engine_tests extended_tests parochial-altruism-batch" scripts/build.sh \
  -DPA_SOFT_EXTENDED=ON -DPA_BUILD_DESKTOP=OFF -DPA_BUILD_PYTHON=OFF -DPA_BUILD_BENCHMARKS=OFF
ctest --test-dir build-soft --output-on-failure -j "$jobs" -L engine

for target in aarch64 mingw wasm; do
  scripts/build-cross.sh "$target"
  ctest --test-dir "build-$target" --output-on-failure -j "$jobs"
done

BUILD_DIR=build-sanitize scripts/build.sh -DPA_SANITIZE=ON -DPA_BUILD_BENCHMARKS=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
