#!/bin/sh
# Rewrites the golden logs and the digest of the whole default run with the
# batch command, after checking each against the reference model: a log
# the reference model does not write is not recorded. Beside each log goes
# its runs' digests (--digest: NAME.digest for NAME.txt, default-run.digest
# for the whole default run), which only a build with the x87 may record.
# Do this only when a change of the model's output is intended, and say in
# the commit why the logs moved.
#
#   tests/engine/regenerate-golden.sh BUILD_DIR
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?"usage: $0 BUILD_DIR (a build with the tests)"}
batch=$build/src/batch/parochial-altruism-batch
reference=$build/tests/engine/reference_run
for program in "$batch" "$reference"; do
  [ -x "$program" ] || { echo "missing $program: build the tests first" >&2; exit 1; }
done
if [ "$(uname -m)" != x86_64 ] || grep -q '^PA_SOFT_EXTENDED:BOOL=ON' "$build/CMakeCache.txt"; then
  echo "the digests are recorded with the x87: use an x86-64 build without PA_SOFT_EXTENDED" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Writes the batch command's log for the options into $1 and its digests
# into $2, and fails unless the reference model writes the same log.
checked_log() {
  out=$1
  digests=$2
  shift 2
  "$batch" "$@" --log "$work/batch.txt" --digest "$digests"
  "$reference" "$@" > "$work/reference.txt"
  if ! cmp -s "$work/batch.txt" "$work/reference.txt"; then
    echo "the batch command and the reference model differ for: $*" >&2
    exit 1
  fi
  mv "$work/batch.txt" "$out"
}

grep -v -e '^#' -e '^[[:space:]]*$' "$here/golden/cases.txt" | while read -r name options; do
  # shellcheck disable=SC2086  # the options are split on purpose
  checked_log "$here/golden/$name" "$here/golden/${name%.txt}.digest" $options
  echo "wrote golden/$name and golden/${name%.txt}.digest"
done

# The whole default run is kept as its digest only.
checked_log "$work/default-run.txt" "$here/golden/default-run.digest"
sha256sum < "$work/default-run.txt" | cut -c1-64 > "$here/golden/default-run.sha256"
echo "wrote golden/default-run.sha256 and golden/default-run.digest"
