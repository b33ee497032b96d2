# Checks for the Slurm test scripts, which source this file: `check WHAT
# COMMAND...` runs the command and counts it as passed or failed.
passed=0
failed=0
check() {
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok: $what"
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
  fi
}
