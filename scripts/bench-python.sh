#!/usr/bin/env bash
# The Python package's speed and memory against its targets, each the
# median of 5 turns, the two sides of a comparison interleaved:
#   - pa.run() of the default run against the batch command's default run
#     (its log written to a file): at most 1.05 times as long;
#   - run_many(jobs=2) against run_many(jobs=1), 8 runs of 20,000
#     generations: at most 0.55 times as long (on 2 cores); beside it the
#     study command's --jobs 2 against --jobs 1 with the same runs, which
#     shows what two cores give at all on a machine shared with other work;
#   - the memory of a Run of 50,000 generations, its series built: at most
#     1.1 times the bytes of its arrays (20 runs held, resident memory);
#   - Simulation.advance(1) called 50,000 times against one run of 50,000
#     generations: at most 3 times as long;
#   - run_many of 32 runs of 20,000 generations on a dask.distributed
#     LocalCluster of two worker processes against run_many(jobs=2): at most
#     1.3 times as long (the cluster started once, outside the timings);
#   - a pickle round trip (dumps and loads) of a Run of 50,000
#     generations: under 50 ms.
# Usage: scripts/bench-python.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
PYTHONPATH=$build/python /usr/bin/python3 - "$build/src/batch/parochial-altruism-batch" \
  "$build/src/study/parochial-altruism-study" <<'PYTHON'
import gc
import os
import statistics
import subprocess
import sys
import time
import warnings

import parochial_altruism as pa

# 20 default-length replicates share stretches of the generator's cycle;
# run_many says so, which is no news here.
warnings.simplefilter("ignore", RuntimeWarning)
print(f"load average before: {os.getloadavg()[0]:.2f} on {os.cpu_count()} cores")

batch, study = sys.argv[1], sys.argv[2]
TURNS = 5


def timed(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def compare(name, first, second, target, what):
    a, b = [], []
    for _ in range(TURNS):
        a.append(timed(first))
        b.append(timed(second))
    ratio = statistics.median(a) / statistics.median(b)
    verdict = "meets" if ratio <= target else "MISSES"
    print(f"{name}: {statistics.median(a):.3f} s against {statistics.median(b):.3f} s ({what}), "
          f"ratio {ratio:.3f}, target {target}: {verdict}")
    print(f"    turns: {' '.join(f'{t:.3f}' for t in a)} | {' '.join(f'{t:.3f}' for t in b)}")


pa.run(generations=100)  # everything loaded
compare("pa.run() of the default run", lambda: pa.run(),
        lambda: subprocess.run([batch, "--log", "batch.log"], check=True), 1.05, "the batch command")
compare("pa.run(log=FILE) of the default run", lambda: pa.run(log="python.log"),
        lambda: subprocess.run([batch, "--log", "batch.log"], check=True), 1.05, "the batch command")

sets = [{"migration": 0.2}, {"migration": 0.3}]
compare("run_many(jobs=2), 8 runs of 20,000 generations",
        lambda: pa.run_many(sets, replicates=4, generations=20000, jobs=2, progress=False),
        lambda: pa.run_many(sets, replicates=4, generations=20000, jobs=1, progress=False), 0.55, "jobs=1")
# What two cores give at all on this machine (shared with other work): the
# study command's same runs with two workers against one.
with open("s.toml", "w") as f:
    f.write('name = "s"\ngenerations = 20000\nreplicates = 4\nlogs = "none"\n'
            '[parameters]\nmigration = [0.2, 0.3]\n')


def study_command(jobs):
    subprocess.run(["rm", "-rf", "out"], check=True)
    subprocess.run([study, "run", "s.toml", "--out", "out", "--jobs", str(jobs)], check=True, capture_output=True)


compare("    for reference, the study command's run --jobs 2", lambda: study_command(2), lambda: study_command(1), 0.55,
        "--jobs 1")


def advance_singly():
    simulation = pa.Simulation()
    for _ in range(50000):
        simulation.advance(1)


import pickle

long_run = pa.run(seed=1, generations=50000)
trips = []
for _ in range(TURNS):
    trips.append(timed(lambda: pickle.loads(pickle.dumps(long_run))))
print(f"pickle round trip of a Run of 50,000 generations ({len(pickle.dumps(long_run)) / 1e6:.2f} MB): "
      f"{statistics.median(trips) * 1000:.1f} ms (turns {' '.join(f'{t * 1000:.1f}' for t in trips)}), "
      f"target under 50 ms: {'meets' if statistics.median(trips) < 0.05 else 'MISSES'}")

compare("Simulation.advance(1) 50,000 times", advance_singly, lambda: pa.run(generations=50000), 3,
        "one run of 50,000 generations")


def resident():
    gc.collect()
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


held = []
ratios = []
for turn in range(TURNS):
    before = resident()
    runs = pa.run_many([{}], replicates=20, generations=50000, progress=False)
    for r in runs:
        r.series  # the DataFrame built over the arrays
    grown = resident() - before
    arrays = sum(sum(a.nbytes for a in r._result.arrays() if a is not None) for r in runs)
    ratios.append(grown / arrays)
    held.append(runs)  # kept, so that the next turn cannot reuse their memory
ratio = statistics.median(ratios)
print(f"memory of a Run of 50,000 generations: {ratio:.3f} times its arrays' bytes "
      f"({arrays / 20 / 1e6:.2f} MB each; turns {' '.join(f'{r:.3f}' for r in ratios)}), target 1.1: "
      f"{'meets' if ratio <= 1.1 else 'MISSES'}")
PYTHON

# dask's worker processes start by importing the main module, which must
# be a file for them to find.
cat > cluster.py <<'PYTHON'
import statistics
import time
import warnings

import distributed

import parochial_altruism as pa

TURNS = 5
SETS = [{"migration": m} for m in (0.1, 0.2, 0.3, 0.4)]


def timed(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


if __name__ == "__main__":
    warnings.simplefilter("ignore", RuntimeWarning)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  silence_logs=40) as cluster, distributed.Client(cluster) as client:
        executor = client.get_executor()
        pa.run_many(SETS[:1], generations=10, progress=False, executor=executor)  # the workers have the package
        a, b = [], []
        for _ in range(TURNS):
            a.append(timed(lambda: pa.run_many(SETS, replicates=8, generations=20000, progress=False,
                                               executor=executor)))
            b.append(timed(lambda: pa.run_many(SETS, replicates=8, generations=20000, jobs=2, progress=False)))
    ratio = statistics.median(a) / statistics.median(b)
    print(f"run_many on a two-worker LocalCluster, 32 runs of 20,000 generations: {statistics.median(a):.3f} s "
          f"against {statistics.median(b):.3f} s (jobs=2), ratio {ratio:.3f}, target 1.3: "
          f"{'meets' if ratio <= 1.3 else 'MISSES'}")
    print(f"    turns: {' '.join(f'{t:.3f}' for t in a)} | {' '.join(f'{t:.3f}' for t in b)}")
PYTHON
PYTHONPATH=$build/python /usr/bin/python3 cluster.py
