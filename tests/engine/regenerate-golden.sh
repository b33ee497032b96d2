#!/bin/sh
# Rewrites the golden logs with the batch command. Do this only when a change
# of the model's output is intended, and say in the commit why the logs moved.
#
#   tests/engine/regenerate-golden.sh BUILD_DIR/src/batch/parochial-altruism-batch
set -eu
here=$(cd "$(dirname "$0")" && pwd)
batch=${1:?"usage: $0 path/to/parochial-altruism-batch"}
grep -v -e '^#' -e '^[[:space:]]*$' "$here/golden/cases.txt" | while read -r name options; do
  # shellcheck disable=SC2086  # the options are split on purpose
  "$batch" $options --log "$here/golden/$name"
  echo "wrote golden/$name"
done
