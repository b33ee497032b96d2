#!/usr/bin/env bash
# Checks pip's build of the Python package: makes a virtual environment of
# Debian's Python that sees Debian's packages (numpy, pandas, scikit-build),
# installs the package into it with `pip install --no-build-isolation .`
# (no network, no package index), and runs a short run with it from
# another folder, against the batch command's log when one is built.
# Takes a few minutes: pip's build compiles the libraries the module
# links. Usage: scripts/check-python-install.sh [SCRATCH_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
scratch=${1:-$(mktemp -d)}
mkdir -p "$scratch"
/usr/bin/python3 -m venv --system-site-packages "$scratch/venv"
"$scratch/venv/bin/python" -m pip install --no-build-isolation --no-deps --no-index . > "$scratch/pip.log" 2>&1 || {
  tail -40 "$scratch/pip.log"
  exit 1
}
batch=$PWD/build/src/batch/parochial-altruism-batch
cd "$scratch"
"$scratch/venv/bin/python" - "$batch" <<'PYTHON'
import os, subprocess, sys
import parochial_altruism as pa
where = os.path.dirname(pa.__file__)
assert where.startswith(sys.prefix), f"imported from {where}, not from the virtual environment"
run = pa.run(seed=3, generations=200, migration=0.3, log="python.log")
print(f"parochial_altruism {pa.__version__} from {where}: {run}")
batch = sys.argv[1]
if os.access(batch, os.X_OK):
    subprocess.run([batch, "--seed", "3", "--generations", "200", "--migration", "0.3", "--log", "batch.log"],
                   check=True)
    assert open("python.log", "rb").read() == open("batch.log", "rb").read(), "the logs differ"
    print("the log is the batch command's")
PYTHON
"$scratch/venv/bin/python" -m pip uninstall -y parochial_altruism > /dev/null
echo "pip install --no-build-isolation . works (in $scratch)"
