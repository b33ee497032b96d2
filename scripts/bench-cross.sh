#!/usr/bin/env bash
# The batch command's default run (50,000 generations) on the other targets
# against the native one, on this machine: WebAssembly under node and the
# Windows build under Wine (which runs its x86-64 code natively), each
# against the native batch command. The runs are interleaved, ROUNDS of
# each (5 unless given); the medians of their wall-clock times and their
# ratios to the native run's are printed. Node's start (about 0.15 s) is in
# the WebAssembly figure, as it is in every run of the command. The aarch64
# build is left out: under qemu-user its time says nothing about an
# aarch64 processor's.
#
#   scripts/bench-cross.sh [ROUNDS]
#
# Builds what is missing: build-bench-native/ (the native batch command
# alone) and build-wasm/, build-mingw/ with scripts/build-cross.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
native_dir=build-bench-native
if [[ ! -x $native_dir/src/batch/parochial-altruism-batch ]]; then
  cmake -S . -B "$native_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DPA_BUILD_DESKTOP=OFF -DPA_BUILD_FIGURES=OFF -DPA_BUILD_SERIES=OFF -DPA_BUILD_STUDY=OFF \
    -DPA_BUILD_PYTHON=OFF -DPA_BUILD_BENCHMARKS=OFF -DPA_BUILD_TESTS=OFF > /dev/null
  cmake --build "$native_dir" --target parochial-altruism-batch
fi
[[ -f build-wasm/src/batch/parochial-altruism-batch.js ]] || scripts/build-cross.sh wasm
[[ -f build-mingw/src/batch/parochial-altruism-batch.exe ]] || scripts/build-cross.sh mingw

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINEPREFIX=$PWD/build-mingw/wineprefix WINEDEBUG=-all
names=(native wasm mingw)
commands=("$native_dir/src/batch/parochial-altruism-batch"
          "node build-wasm/src/batch/parochial-altruism-batch.js"
          "/usr/lib/wine/wine64 build-mingw/src/batch/parochial-altruism-batch.exe")

# Seconds that one run of the command takes.
seconds() {
  local start end
  start=$(date +%s.%N)
  # shellcheck disable=SC2086  # the command's words are split on purpose
  $1 --log "$work/log.txt" < /dev/null
  end=$(date +%s.%N)
  awk -v end="$end" -v start="$start" 'BEGIN {print end - start}'
}

"${commands[0]}" --log "$work/native.txt" < /dev/null
for ((round = 0; round < rounds; ++round)); do
  for i in "${!names[@]}"; do
    seconds "${commands[$i]}" >> "$work/${names[$i]}"
    # Every target writes the same log.
    cmp -s "$work/log.txt" "$work/native.txt" || { echo "${names[$i]}: the log differs from the native one" >&2; exit 1; }
  done
done

median() { sort -g "$1" | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
base=$(median "$work/native")
printf '%-8s %9s %7s   (median of %d interleaved default runs)\n' target seconds ratio "$rounds"
for name in "${names[@]}"; do
  m=$(median "$work/$name")
  printf '%-8s %9.3f %6.2fx\n' "$name" "$m" "$(awk -v m="$m" -v base="$base" 'BEGIN {print m / base}')"
done
