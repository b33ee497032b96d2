#!/usr/bin/env bash
# Builds the engine, the batch command and their tests for another target,
# with Debian's cross compilers, into build-TARGET/ (or the folder given as
# $BUILD_DIR):
#
#   scripts/build-cross.sh aarch64   aarch64 Linux (g++-aarch64-linux-gnu), run under qemu-user
#   scripts/build-cross.sh mingw     Windows x86-64 (g++-mingw-w64-x86-64-posix), run under wine64
#   scripts/build-cross.sh wasm      WebAssembly (emscripten), run under node
#
# The batch command is then build-TARGET/src/batch/parochial-altruism-batch
# (.exe for mingw; .js for wasm, run as `node parochial-altruism-batch.js`).
# None of them has the desktop program, figures, series files, the study
# command or the Python package: Debian has no builds of Qt, cairo, netCDF or
# OpenSSL for them. `ctest --test-dir build-TARGET` runs the tests under the
# target's emulator. Further arguments go to CMake's configuration;
# BUILD_TARGETS limits the build to the targets it names.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?"usage: $0 aarch64|mingw|wasm [CMAKE_ARGUMENTS...]"}
shift
build_dir=${BUILD_DIR:-build-$target}
options=(-G Ninja -DCMAKE_BUILD_TYPE=Release
         -DPA_BUILD_DESKTOP=OFF -DPA_BUILD_FIGURES=OFF -DPA_BUILD_SERIES=OFF -DPA_BUILD_STUDY=OFF
         -DPA_BUILD_PYTHON=OFF -DPA_BUILD_BENCHMARKS=OFF)
case $target in
  aarch64)
    options+=(--toolchain cmake/toolchains/aarch64-linux-gnu.cmake)
    ;;
  mingw)
    # The tests run in a Wine prefix of the build's own, made once.
    prefix=$(mkdir -p "$build_dir" && cd "$build_dir" && pwd)/wineprefix
    options+=(--toolchain cmake/toolchains/x86_64-w64-mingw32.cmake "-DPA_WINEPREFIX=$prefix")
    if [[ ! -f $prefix/system.reg ]]; then
      # Without Wine's offers to install Mono and Gecko, which would wait
      # for an answer.
      WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
        /usr/lib/wine/wine64 wineboot --init > /dev/null 2>&1 < /dev/null
      WINEPREFIX=$prefix /usr/lib/wine/wineserver --wait
    fi
    ;;
  wasm)
    # Debian's emscripten runs its tools under node with Debian's modules:
    # here, and in every later build of the folder (through the launchers).
    export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
    options+=(--toolchain /usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake
              -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/bin/node
              "-DCMAKE_CXX_COMPILER_LAUNCHER=env;NODE_PATH=$NODE_PATH"
              "-DCMAKE_CXX_LINKER_LAUNCHER=env;NODE_PATH=$NODE_PATH")
    ;;
  *)
    echo "$0: unknown target '$target' (aarch64, mingw or wasm)" >&2
    exit 2
    ;;
esac
read -r -a targets <<< "${BUILD_TARGETS:-}"
cmake -S . -B "$build_dir" "${options[@]}" "$@" > /dev/null
if ((${#targets[@]})); then
  cmake --build "$build_dir" --target "${targets[@]}"
else
  cmake --build "$build_dir"
fi
