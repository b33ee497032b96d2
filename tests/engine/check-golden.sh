#!/bin/sh
# Runs the batch command on every golden case and compares what it writes
# with what is recorded: each golden log byte for byte (with the vector
# kernels and with --portable), the digest of the whole default run's log,
# and the runs' digests (--digest) where they are recorded: NAME.digest
# beside NAME.txt, default-run.digest for the whole default run. For targets whose tests cannot start processes of their own
# (Windows, WebAssembly); the command may be given with the emulator that
# runs it:
#
#   tests/engine/check-golden.sh WORK_DIR COMMAND...
#   e.g. tests/engine/check-golden.sh /tmp/golden node parochial-altruism-batch.js
#
# The command runs in WORK_DIR and is given file names relative to it, so
# that an emulator with a file system of its own (Wine's drives) finds them.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
golden=$here/golden
work=${1:?"usage: $0 WORK_DIR COMMAND..."}
shift
[ $# -ge 1 ] || { echo "usage: $0 WORK_DIR COMMAND..." >&2; exit 2; }
mkdir -p "$work"
cd "$work"
failures=0
checks=0

# Compares the file $2 that the command wrote with the recorded $1.
same() {
  checks=$((checks + 1))
  if cmp -s "$1" "$2"; then
    echo "ok: $3"
  else
    echo "DIFFERENT: $3 (recorded $1, written $work/$2)"
    failures=$((failures + 1))
  fi
}

cases=$(grep -v -e '^#' -e '^[[:space:]]*$' "$golden/cases.txt")
[ -n "$cases" ] || { echo "no golden cases in $golden/cases.txt" >&2; exit 1; }
# The command's standard input is closed: under Wine, a console program
# would otherwise read the test's.
echo "$cases" | while read -r name options; do
  base=${name%.txt}
  digest=
  [ -f "$golden/$base.digest" ] && digest="--digest $base.digest"
  # shellcheck disable=SC2086  # the options are split on purpose
  "$@" $options --log "$base.log" $digest < /dev/null
  same "$golden/$name" "$base.log" "$name"
  [ -z "$digest" ] || same "$golden/$base.digest" "$base.digest" "$base.digest"
  # shellcheck disable=SC2086
  "$@" $options --portable --log "$base-portable.log" < /dev/null
  same "$golden/$name" "$base-portable.log" "$name (--portable)"
  echo "$checks $failures" > counts
done
read -r checks failures < counts

digest=
[ -f "$golden/default-run.digest" ] && digest="--digest default-run.digest"
# shellcheck disable=SC2086
"$@" --log default-run.log $digest < /dev/null
sha256sum < default-run.log | cut -c1-64 > default-run.sha256
same "$golden/default-run.sha256" default-run.sha256 "the whole default run's log"
[ -z "$digest" ] || same "$golden/default-run.digest" default-run.digest "default-run.digest"

echo "$((checks - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
