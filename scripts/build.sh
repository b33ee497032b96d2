#!/usr/bin/env bash
# Configures and builds into build/ (or the folder given as $BUILD_DIR):
# everything, or only the targets named in $BUILD_TARGETS (separated by
# blanks). Arguments are passed on to the configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
read -r -a targets <<< "${BUILD_TARGETS:-}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" > /dev/null
if ((${#targets[@]})); then
  cmake --build "$build_dir" --target "${targets[@]}"
else
  cmake --build "$build_dir"
fi
