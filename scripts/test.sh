#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test; then builds the
# engine, the batch command and their tests for aarch64, Windows and
# WebAssembly and runs them under qemu-user, Wine and node; then builds and
# runs the tests once more under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

scripts/build.sh
ctest --test-dir build --output-on-failure -j "$jobs"

for target in aarch64 mingw wasm; do
  scripts/build-cross.sh "$target"
  ctest --test-dir "build-$target" --output-on-failure -j "$jobs"
done

BUILD_DIR=build-sanitize scripts/build.sh -DPA_SANITIZE=ON -DPA_BUILD_BENCHMARKS=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
